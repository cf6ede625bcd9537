#include "core/messages/Heartbeat.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackHost.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TestProfiles.h"
#include "tests/support/ViewerProgramHome.h"
#include "tests/support/XClient.h"
#include "tests/support/XvfbServer.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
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

class HungSoundServer : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = test::XvfbServer::start(screenWidth, screenHeight);
        ASSERT_TRUE(server_) << "Xvfb did not start";
        client_ = test::XClient::connect(server_->display());
        ASSERT_TRUE(client_);
        sound_ = test::PulseServer::start({"speakers"});
        ASSERT_TRUE(sound_) << "pulseaudio did not start";
    }

    std::unique_ptr<test::ChildProgram> startViewer(std::uint16_t port) {
        return home_.startViewer({"-host", "127.0.0.1", "-port", std::to_string(port)}, server_->display(),
                                 sound_->address());
    }

    // Feeds the picture until the viewer's screen shows it exactly; false when it never did.
    bool shows(test::LoopbackHost& host, int seed) {
        const auto deadline = std::chrono::steady_clock::now() + generous;
        while (std::chrono::steady_clock::now() < deadline && viewer_->running()) {
            host.feed([seed](int width, int height) { return test::streamedPicture(width, height, seed); });
            const auto shown = client_->get(0, 0, screenWidth, screenHeight);
            bool same = shown.has_value();
            for (int y = 0; same && y < screenHeight; ++y) {
                for (int x = 0; same && x < screenWidth; ++x) {
                    same = (*shown)[static_cast<std::size_t>(y) * screenWidth + x] ==
                           test::streamedRgb(x, y, seed);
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
            host.feed([](int width, int height) { return test::streamedPicture(width, height, 1); });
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
    test::ViewerProgramHome home_{KESTROVA_VIEWER_PROGRAM};
    std::unique_ptr<test::XvfbServer> server_;
    std::optional<test::XClient> client_;
    std::unique_ptr<test::PulseServer> sound_;
    std::unique_ptr<test::ChildProgram> viewer_;
};

TEST_F(HungSoundServer, CostsTheSoundButNeitherThePictureNorThePingsNorTheQuit) {
    // The screen's own profile, which the viewer offers, so that the host streams the pixels as they are.
    client_->setRootProperty("_ICC_PROFILE", test::displayProfileBytesDescribed(L"Desk Display"));
    const auto started = home_.startHost(screenWidth, screenHeight);
    test::LoopbackHost& host = *started;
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
