/*
 * Drives the built host program end to end against this project's viewer client. The first test
 * runs this same binary again through the namespace script, filtered to the second test, which
 * skips itself unless the namespace variable is set. That second test starts an X server, prepares
 * a home folder, spawns the host through HostProcess and follows its output lines. The order of
 * the key exchange matters: the viewer's public key goes into the host's settings before the
 * spawn, while the host's key can be read only after the host has written it.
 */
#include "core/messages/Goodbye.h"
#include "core/pairing/PairingStore.h"
#include "os/crypto/Crypto.h"
#include "os/crypto/X25519PrivateKey.h"
#include "os/settings/Settings.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XorgDummyServer.h"
#include "tests/viewer/client/SessionViewer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

// The host program for real: started on an Xorg server of the test's own with the dummy driver (which has
// no tray), inside a private network namespace with its own D-Bus and Avahi daemons
// (tests/os/dnssd/avahi-namespace.sh); the outer test runs this program again in there. This project's
// session client, paired with it beforehand, finds it by DNS-SD and takes its picture.

namespace kestrova {
namespace {

using namespace std::chrono_literals;

bool insideNamespace() {
    return std::getenv("KESTROVA_AVAHI_NAMESPACE") != nullptr;
}

// Polls done() about every 50 ms, always on the calling thread, so a condition may touch the
// test's locals without locking.
bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return done();
}

TEST(HostProgram, RunsInsideAPrivateNetworkNamespace) {
    // Without this a run inside the namespace with no filter would start the script again from
    // within itself.
    if (insideNamespace()) {
        GTEST_SKIP() << "this is the namespace already";
    }
    if (const auto why = test::XorgDummyServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a private network namespace needs root";
    }
    // readlink writes no terminator. The zeroed buffer with one byte held back supplies it.
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The command goes through a shell, so the quotes keep the filter's star from being expanded
    // as a file pattern.
    const std::string command = std::string(KESTROVA_AVAHI_NAMESPACE_SCRIPT) + " run " + self +
                                " --gtest_filter='HostProgramInNamespace.*' 2>&1";
    const int status = std::system(command.c_str());
    // system() returns a wait status, not an exit code: it has to be an ordinary exit before
    // WEXITSTATUS means anything.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the test inside the namespace failed (output above)";
}

// The program as a child process whose output lines are collected as they come.
class HostProcess {
public:
    HostProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
        std::array<int, 2> ends{};
        // Both ends close on exec, but the copies made by dup2 below do not carry that flag, so
        // the child keeps the pipe only as its stdout and stderr. If the pipe fails, pid_ stays
        // -1, no reader starts and running() is false.
        if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            // The pointers borrow the text of the caller's vectors, which outlive the spawn call.
            // The cast is there because posix_spawn takes arrays of non-const char pointers, each
            // ended by a null.
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& entry : environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
        // A failed spawn leaves the pid unspecified, so it is put back to -1 for running() and the
        // destructor.
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        // The parent then closes its own write end. While that stayed open, read() would never
        // meet the end of the file and the destructor's join would hang.
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        reader_ = std::thread([this, end = ends[0]] { read(end); });
    }
    ~HostProcess() {
        // A child that waitForExit has already reaped must not be signalled, since its pid may
        // belong to another process by now. Killing comes before joining because the reader ends
        // when the pipe's last writer is gone.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) {
            reader_.join();
        }
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    bool running() const { return pid_ > 0; }
    // Call this only after running() has been true: with pid -1, kill addresses every process the
    // caller may signal.
    void signal(int number) const { ::kill(pid_, number); }

    // Hands out a copy, so callers can walk the lines while the reader thread keeps adding to
    // lines_.
    std::vector<std::string> lines() const {
        std::lock_guard guard(lock_);
        return lines_;
    }
    std::optional<std::string> lineStartingWith(const std::string& start) const {
        for (const std::string& line : lines()) {
            if (line.starts_with(start)) {
                return line;
            }
        }
        return std::nullopt;
    }
    std::string output() const {
        std::string all;
        for (const std::string& line : lines()) {
            all += line + "\n";
        }
        return all;
    }

    // The exit status once it ended within the limit.
    std::optional<int> waitForExit(std::chrono::seconds limit) {
        std::optional<int> result;
        // Looks without blocking, so the limit holds. A status can be collected once: after a
        // successful call, another one would run to its limit and return nothing.
        waitUntil(
            [&] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    exited_ = true;
                    // Death by signal is told apart from an exit code in the shell's way: SIGKILL,
                    // number 9, gives 137.
                    result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                    return true;
                }
                return false;
            },
            limit);
        return result;
    }

private:
    // Runs on the reader thread until the pipe ends. Chunks need not end at a newline, so the rest
    // waits in pending: "ab\ncd" followed by "e\n" gives the lines "ab" and "cde".
    void read(int end) {
        std::string pending;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(end, buffer, sizeof buffer)) > 0) {
            pending.append(buffer, static_cast<std::size_t>(got));
            std::size_t newline = 0;
            while ((newline = pending.find('\n')) != std::string::npos) {
                std::lock_guard guard(lock_);
                lines_.push_back(pending.substr(0, newline));
                pending.erase(0, newline + 1);
            }
        }
        ::close(end);
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    // Started in the constructor's body, when lock_ and lines_ below already exist, and joined in
    // the destructor before they go.
    std::thread reader_;
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// This project's session client with a pairing store of its own, on its own queue.
std::vector<std::string> hostEnvironment(const std::filesystem::path& home, const std::string& display) {
    // This is the child's whole environment: nothing else is inherited, so its settings, data and
    // sockets stay under the test's home folder.
    std::vector<std::string> environment{
        "HOME=" + home.string(),
        "DISPLAY=" + display,
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_STATE_HOME=" + (home / "state").string(),
        "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
        // Qt's D-Bus connection keeps a buffer until the process ends; nothing of ours.
        "LSAN_OPTIONS=suppressions=" + (home / "lsan.supp").string(),
    };
    // Passed on only when set, so that an unset variable does not reach the host as an empty one.
    for (const char* name : {"PATH", "DBUS_SYSTEM_BUS_ADDRESS", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            environment.push_back(std::string(name) + "=" + value);
        }
    }
    return environment;
}

TEST(HostProgramInNamespace, ItStartsAdvertisesStreamsToAPairedViewerAndSaysGoodbyeOnSigterm) {
    if (!insideNamespace()) {
        GTEST_SKIP() << "runs inside avahi-namespace.sh only";
    }
    auto xorg = test::XorgDummyServer::start();
    ASSERT_NE(xorg, nullptr) << "Xorg with the dummy driver did not start";
    test::TempFolder home;
    std::filesystem::create_directories(home / "config" / "com.tolvane.kestrova");
    std::filesystem::create_directories(home / "runtime");
    // Creating the folder follows the umask. A runtime folder has to belong to its owner alone, so
    // the mode is set outright.
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // host's environment points to it.
    std::ofstream(home / "lsan.supp") << "leak:libdbus-1.so\n";

    // Paired beforehand: the host knows the viewer's key from its settings...
    test::SessionViewer viewer(home.path());
    {
        Settings host(home / "config" / "com.tolvane.kestrova" / "settings.json", Arguments(), {});
        host.set("setupGuideShown", true);
        host.set("pairedViewers",
                 Settings::Value::array({{{"key", Settings::dataValue(viewer.store->publicKey())},
                                          {"name", "Desk"},
                                          {"date", Settings::dateValue(1.7e9)}}}));
    }
    HostProcess host({KESTROVA_HOST_PROGRAM}, hostEnvironment(home.path(), xorg->display()));
    ASSERT_TRUE(host.running());
    ASSERT_TRUE(waitUntil([&] { return host.lineStartingWith("Kestrova build ").has_value(); }))
        << host.output();
    EXPECT_TRUE(host.lineStartingWith("Kestrova build ")->ends_with("; Screen capture permission: granted"))
        << host.output();

    // ...and the viewer knows the host's, read from the key file the host made at its first start.
    std::vector<std::uint8_t> hostKey;
    // The folder may not exist at first: with the error code, that gives an empty loop instead of
    // an exception, and the wait goes on. Asking for exactly 32 bytes also passes over a file that
    // is still being written.
    ASSERT_TRUE(waitUntil([&] {
        const auto folder = home / "data" / "com.tolvane.kestrova.pairing";
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            std::ifstream file(entry.path(), std::ios::binary);
            hostKey.assign(std::istreambuf_iterator<char>(file), {});
        }
        return hostKey.size() == 32;
    })) << host.output();
    Bytes32 privateKey{};
    std::copy(hostKey.begin(), hostKey.end(), privateKey.begin());
    // The file holds the private key, while the viewer's store needs the public one, so it is
    // derived here.
    const Bytes32 hostPublic = systemCrypto().x25519PublicKey(privateKey);
    viewer.store->add(hostPublic, "Host");

    viewer.start();
    // One frame is enough to show that finding, connecting and streaming all worked.
    ASSERT_TRUE(waitUntil([&] { return viewer.read([&] { return viewer.delegate->frames.size(); }) >= 1; }))
        << host.output();
    const std::string hostName = viewer.read([&] { return viewer.delegate->connectedNames.front(); });
    // No pairing was asked for: the identities were known on both sides.
    EXPECT_TRUE(viewer.read([&] { return viewer.delegate->codes.empty(); }));
    // The dummy driver's server has no tray: the panel opens as a window instead.
    EXPECT_TRUE(waitUntil([&] {
        return host.lineStartingWith("No system tray: the status panel opens as a window").has_value();
    })) << host.output();
    // Without a login manager on this bus the host runs without sleep handling.
    EXPECT_TRUE(host.lineStartingWith("Sleep and wake are not watched (").has_value()) << host.output();

    host.signal(SIGTERM);
    const auto status = host.waitForExit(60s);
    ASSERT_TRUE(status.has_value()) << host.output();
    EXPECT_EQ(*status, 0) << host.output();
    // The viewer may handle the goodbye after the host has exited, hence the wait. The whole list
    // is searched because other states may follow the stopped one.
    EXPECT_TRUE(waitUntil([&] {
        return viewer.read([&] {
            const auto& states = viewer.delegate->states;
            return std::find(states.begin(), states.end(),
                             ClientState::stopped(hostName, Goodbye::Reason::quitting)) != states.end();
        });
    })) << host.output();
}

} // namespace
} // namespace kestrova
