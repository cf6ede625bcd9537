#include "core/messages/Heartbeat.h"
#include "core/pairing/PairingStore.h"
#include "core/platform/BundleIdentifier.h"
#include "core/platform/CodeSignature.h"
#include "os/crypto/Crypto.h"
#include "os/keystore/KeyFileStore.h"
#include "os/process/SelfExecutable.h"
#include "os/settings/Settings.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackHost.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestProfiles.h"
#include "tests/support/XClient.h"
#include "tests/support/XvfbServer.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>

#ifndef KESTROVA_VIEWER_PROGRAM
#error "KESTROVA_VIEWER_PROGRAM names the viewer program the test runs"
#endif

// The viewer program for real against the whole host on loopback, playing the host's sound into a sound
// server of the test's own, which then stops answering (SIGSTOP) while the host announces its sound anew.
// A hung sound server may cost the sound, never the session: the picture keeps coming, the host keeps
// hearing from the viewer, and quitting is not held up. Every wait but the quit's own bound is generous.

namespace kestrova {
namespace {

using namespace std::chrono_literals;

constexpr int screenWidth = 640;
constexpr int screenHeight = 384;
constexpr auto generous = 180s;

std::uint32_t pattern(int x, int y, int seed) {
    return static_cast<std::uint32_t>(((x * 7 + y + seed) & 255) << 16 |
                                      ((y * 5 + x / 3 + seed * 3) & 255) << 8 |
                                      (((x + y * 3) / 2 + seed * 7) & 255));
}

std::function<std::shared_ptr<const PixelBuffer>(int, int)> picture(int seed) {
    return [seed](int width, int height) {
        auto bytes =
            std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::uint32_t rgb = pattern(x, y, seed);
                std::uint8_t* p = bytes->data() + (static_cast<std::size_t>(y) * width + x) * 4;
                p[0] = static_cast<std::uint8_t>(rgb);
                p[1] = static_cast<std::uint8_t>(rgb >> 8);
                p[2] = static_cast<std::uint8_t>(rgb >> 16);
                p[3] = 0xFF;
            }
        }
        auto* buffer = new PixelBuffer{width, height, static_cast<std::size_t>(width) * 4, bytes->data()};
        return std::shared_ptr<const PixelBuffer>(buffer, [bytes](const PixelBuffer* p) { delete p; });
    };
}

class HungSoundServer : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = test::XvfbServer::start(screenWidth, screenHeight);
        ASSERT_TRUE(server_) << "Xvfb did not start";
        client_ = test::XClient::connect(server_->display());
        ASSERT_TRUE(client_);
        sound_ = test::PulseServer::start({"speakers"});
        ASSERT_TRUE(sound_) << "pulseaudio did not start";
        for (const char* place : {"config", "data", "state", "runtime", "host"}) {
            std::filesystem::create_directories(folder_ / place);
        }
        std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
    }

    // What a first pairing leaves on the viewer's side: its identity key file and the host in its settings.
    std::vector<std::uint8_t> pairViewerWith(const X25519PrivateKey& host) {
        const std::filesystem::path program = KESTROVA_VIEWER_PROGRAM;
        const auto signer = CodeSignature::Facts::of(SelfExecutable::appFolder(program), systemCrypto());
        KeyFileStore keys(folder_ / "data");
        const PairingStore::Identity identity =
            PairingStore::loadIdentity(keys, signer, std::string(BundleIdentifier::viewer) + ".pairing",
                                       "Kestrova Viewer pairing key", systemCrypto());
        Settings settings(folder_ / "config" / std::string(BundleIdentifier::viewer) / "settings.json",
                          Arguments(), [](std::string_view) {});
        PairingStore(identity.key, true, settings, "pairedHosts")
            .add(std::vector<std::uint8_t>(host.publicKey().begin(), host.publicKey().end()), "Studio");
        const X25519PrivateKey viewer(identity.key);
        return {viewer.publicKey().begin(), viewer.publicKey().end()};
    }

    std::unique_ptr<test::ChildProgram> startViewer(std::uint16_t port) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::map<std::string, std::string> environment{
            {"DISPLAY", server_->display()},
            {"HOME", folder_.path().string()},
            {"XDG_CONFIG_HOME", (folder_ / "config").string()},
            {"XDG_DATA_HOME", (folder_ / "data").string()},
            {"XDG_STATE_HOME", (folder_ / "state").string()},
            {"XDG_RUNTIME_DIR", (folder_ / "runtime").string()},
            {"QT_QPA_PLATFORM", "xcb"},
            {"LIBGL_ALWAYS_SOFTWARE", "1"},
            {"GALLIUM_DRIVER", "llvmpipe"},
            {"MESA_LOADER_DRIVER_OVERRIDE", "llvmpipe"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder_ / "no-bus").string()},
            {"PULSE_SERVER", sound_->address()},
            // As in the other program tests: Mesa's driver, unloaded at exit, would show as leaks.
            {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"},
        };
        return test::ChildProgram::start(KESTROVA_VIEWER_PROGRAM,
                                         {"-host", "127.0.0.1", "-port", std::to_string(port)}, environment,
                                         folder_ / "viewer.log");
    }

    // Feeds the picture until the viewer's screen shows it exactly; false when it never did.
    bool shows(test::LoopbackHost& host, int seed) {
        const auto deadline = std::chrono::steady_clock::now() + generous;
        while (std::chrono::steady_clock::now() < deadline && viewer_->running()) {
            host.feed(picture(seed));
            const auto shown = client_->get(0, 0, screenWidth, screenHeight);
            bool same = shown.has_value();
            for (int y = 0; same && y < screenHeight; ++y) {
                for (int x = 0; same && x < screenWidth; ++x) {
                    same = (*shown)[static_cast<std::size_t>(y) * screenWidth + x] == pattern(x, y, seed);
                }
            }
            if (same) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    std::size_t hostLinesWith(const std::string& text) const {
        const auto lines = log_.lines();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

    // Waits while the host's capture keeps sampling the picture shown, as a real screen would (a capture
    // that brings nothing counts as stalled).
    bool waitFor(test::LoopbackHost& host, const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + generous;
        while (!condition() && std::chrono::steady_clock::now() < deadline) {
            host.feed(picture(1));
            std::this_thread::sleep_for(100ms);
        }
        return condition();
    }

    std::string logs() const {
        std::string all = "viewer:\n" + viewer_->tail(80) + "host:\n";
        for (const std::string& line : log_.lines()) {
            all += line + "\n";
        }
        return all;
    }

    test::LogCapture log_;
    test::TempFolder folder_;
    std::unique_ptr<test::XvfbServer> server_;
    std::optional<test::XClient> client_;
    std::unique_ptr<test::PulseServer> sound_;
    std::unique_ptr<test::ChildProgram> viewer_;
};

TEST_F(HungSoundServer, CostsTheSoundButNeitherThePictureNorThePingsNorTheQuit) {
    // The screen's own profile, which the viewer offers, so that the host streams the pixels as they are.
    client_->setRootProperty("_ICC_PROFILE", test::displayProfileBytesDescribed(L"Desk Display"));
    test::LoopbackHost::Setup setup;
    setup.folder = folder_ / "host";
    const X25519PrivateKey hostIdentity = setup.identity;
    setup.pairedViewerKey = pairViewerWith(hostIdentity);
    setup.viewerWidth = screenWidth;
    setup.viewerHeight = screenHeight;
    test::LoopbackHost host(std::move(setup));
    ASSERT_NE(host.port(), 0);
    viewer_ = startViewer(host.port());
    ASSERT_TRUE(viewer_);

    ASSERT_TRUE(shows(host, 1)) << logs();
    // The viewer plays into the server, which then hangs with the viewer's connection open.
    ASSERT_TRUE(viewer_->waitForLine(
        [](const std::string& line) { return line.starts_with("Audio: playing "); }, generous))
        << logs();
    const auto settled = std::chrono::steady_clock::now() + 1s;
    waitFor(host, [&] { return std::chrono::steady_clock::now() >= settled; });
    sound_->suspend();

    // The host's tap brings no sound, so the host makes it again and announces its sound anew, more than
    // once: every announcement has the viewer start its output again, against the hung server. Between
    // the two lies longer than the host waits for a silent viewer.
    const std::size_t before = hostLinesWith("recreating it");
    ASSERT_TRUE(waitFor(host, [&] {
        return hostLinesWith("recreating it") >= before + 2 || !viewer_->running();
    })) << logs();
    ASSERT_TRUE(viewer_->running()) << logs();
    // And then longer than the host lets a viewer stay silent before it drops it.
    const auto held =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::duration<double>(Heartbeat::hostTimeout + 2));
    waitFor(host, [&] { return std::chrono::steady_clock::now() >= held; });

    // The session lived on: the host never found the viewer silent, and a new picture shows.
    EXPECT_EQ(hostLinesWith("stopped responding"), 0u) << logs();
    EXPECT_EQ(hostLinesWith("Viewer disconnected"), 0u) << logs();
    EXPECT_EQ(hostLinesWith(" connected: "), 1u) << logs();
    EXPECT_TRUE(shows(host, 2)) << logs();

    // Quitting is not held up by the hung server: it ends within three seconds.
    const std::optional<int> status = viewer_->stop(SIGTERM, 3s);
    ASSERT_TRUE(status.has_value()) << "the viewer did not quit within 3 s\n" << logs();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << logs();
    sound_->resume();
}

} // namespace
} // namespace kestrova
