/*
 * Runs the built host as a child process against an X server and a sound server private to the
 * test, and plays a viewer to it over loopback TCP. Preparation has to succeed first: it leaves
 * the folders, the servers and the viewer's pairing key, which later steps dereference without a
 * check. Each start replaces the child and its port but keeps the folders and servers, so a second
 * run finds whatever the first one left there. Connecting uses the port of the latest start, and
 * the log queries look only at the child held now.
 */
#include "tests/host/crashsafe/HostProgram.h"

#include "core/pairing/PairingStore.h"
#include "core/platform/BundleIdentifier.h"
#include "core/platform/CodeSignature.h"
#include "os/crypto/Crypto.h"
#include "os/keystore/KeyFileStore.h"
#include "tests/host/session/SourcedViewer.h"
#include "tests/support/FreePort.h"
#include "tests/support/ProgramEnvironment.h"
#include "tools/prepair/PrePairing.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kestrova::test {

namespace {

using namespace std::chrono_literals;

const char* const folders[] = {"config", "data", "state", "cache", "runtime"};

// A completed connection is the whole check: the socket is closed at once and nothing is sent over
// it.
bool accepts(std::uint16_t port) {
    const int fd = connectSocketFrom("127.0.0.1", port);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace

std::optional<std::string> HostProgram::unavailable(Screen screen) {
    if (screen == Screen::xorg) {
        if (auto why = XorgDummyServer::unavailable()) {
            return why;
        }
    }
    // X_OK asks for execute permission, so a file that exists but cannot be run is also reported
    // as not built.
    if (::access(KESTROVA_HOST_PROGRAM, X_OK) != 0) {
        return std::string("the host program ") + KESTROVA_HOST_PROGRAM + " has not been built";
    }
    return std::nullopt;
}

bool HostProgram::prepare(Screen screen, std::string& problem) {
    // Host and viewer get the same set of folders under separate roots, so their keys and settings
    // stay apart. The mode is set afterwards because directory creation follows the umask;
    // owner_all leaves 0700.
    for (const char* who : {"host", "viewer"}) {
        for (const char* name : folders) {
            std::filesystem::create_directories(folder.path() / who / name);
            std::filesystem::permissions(folder.path() / who / name, std::filesystem::perms::owner_all);
        }
    }
    if (screen == Screen::xorg) {
        xorg = XorgDummyServer::start();
    } else {
        xvfb = XvfbServer::start(1280, 800);
    }
    // Only the server asked for was started above, so both pointers being null means that one
    // failed.
    if (!xorg && !xvfb) {
        problem = "the X server did not start";
        return false;
    }
    sound = PulseServer::start({"hostspeakers"});
    if (!sound) {
        problem = "the sound server did not start";
        return false;
    }
    const auto hostHome = folder.path() / "host";
    const auto viewer = folder.path() / "viewer";
    if (const auto failed =
            PrePairing::pair({hostHome / "config", hostHome / "data", std::nullopt, "Test Host"},
                             {viewer / "config", viewer / "data", std::nullopt, "Desk"})) {
        problem = "pairing ahead failed: " + *failed;
        return false;
    }
    // Loaded after the pairing, from the same data folder the viewer side was paired in, so that
    // connect() can present a key the host already knows.
    KeyFileStore keys(viewer / "data");
    const auto identity = PairingStore::loadIdentity(
        keys, CodeSignature::Facts::of(std::nullopt, systemCrypto()),
        std::string(BundleIdentifier::viewer) + ".pairing", "Kestrova Viewer pairing key", systemCrypto());
    viewerIdentity_.emplace(identity.key);
    return true;
}

std::string HostProgram::display() const {
    // One of the two must exist, which holds once prepare() has returned true.
    return xorg ? xorg->display() : xvfb->display();
}

std::filesystem::path HostProgram::stateFolder() const {
    return folder.path() / "host" / "state" / std::string(BundleIdentifier::host);
}

bool HostProgram::start(const std::vector<std::string>& arguments,
                        const std::map<std::string, std::string>& environment) {
    // The old child object is destroyed before the new program is launched; assigning the new one
    // alone would do it only afterwards.
    host.reset();
    port = freeLoopbackPort();
    const auto root = folder.path() / "host";
    std::map<std::string, std::string> env = programEnvironment(root, display(), sound->address());
    // Applied last, so a caller's variable wins over the standard one of the same name.
    for (const auto& [name, value] : environment) {
        env[name] = value;
    }
    std::vector<std::string> all{"-port", std::to_string(port)};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // Counted before the name is built: the first run logs to host-1.log, the second to
    // host-2.log, and neither overwrites the other.
    ++runs_;
    host = ChildProgram::start(KESTROVA_HOST_PROGRAM, all, env,
                               folder.path() / ("host-" + std::to_string(runs_) + ".log"));
    if (!host) {
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + 60s;
    // A child that dies early ends the wait at once instead of using up the full minute.
    while (std::chrono::steady_clock::now() < until && host->running()) {
        if (accepts(port)) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

std::unique_ptr<SourcedViewer> HostProgram::connect(bool paired, ViewerFeatures features, int width,
                                                    int height) {
    auto viewer = paired ? std::make_unique<SourcedViewer>("127.0.0.1", port, *viewerIdentity_)
                         : std::make_unique<SourcedViewer>("127.0.0.1", port);
    Hello hello;
    hello.pixelWidth = width;
    hello.pixelHeight = height;
    hello.scale = 1;
    hello.widthMM = 300;
    hello.heightMM = 200;
    // "Desk" is the name given when pairing ahead, and tests look for it in the host's log.
    hello.name = paired ? "Desk" : "Stranger";
    hello.features = features;
    hello.viewerBuild = 100;
    viewer->open(paired, hello);
    return viewer;
}

bool HostProgram::waitForLine(const std::string& text, std::chrono::milliseconds limit) const {
    return host &&
           host->waitForLine(
                   [&text](const std::string& line) { return line.find(text) != std::string::npos; }, limit)
               .has_value();
}

std::size_t HostProgram::countLines(const std::string& text) const {
    std::size_t count = 0;
    if (host) {
        for (const std::string& line : host->lines()) {
            // Counts lines, so a line holding the text twice still adds one.
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
    }
    return count;
}

std::string HostProgram::logs() const {
    return host ? "host log:\n" + host->tail(80) : std::string("no host run");
}

} // namespace kestrova::test
