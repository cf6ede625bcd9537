#include "tests/e2e/AppFolders.h"
#include "tests/e2e/EncodedPicture.h"
#include "tests/e2e/EndToEndSystem.h"
#include "tests/e2e/PictureMatch.h"
#include "tests/e2e/ScreenGrab.h"
#include "tests/e2e/ToneDetector.h"
#include "tests/support/SinePlayer.h"
#include "tests/support/SinkRecorder.h"
#include "tests/support/TestPictures.h"
#include "tests/support/XClient.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <numbers>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

// The whole system from end to end: both programs as they ship, each on X and sound servers of its own,
// finding each other by DNS-SD inside a private network namespace (avahi-namespace.sh), with nothing but
// their logs, their screens and their sound to go by. Every wait is a bounded poll with generous limits:
// both programs run under the sanitisers, on as few as two cores.

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::EndToEndSystem;
using test::PictureMatch;
using test::TestPicture;

// Generous: a sanitised viewer on llvmpipe sharing two cores with a sanitised host.
constexpr auto startLimit = 120s;
constexpr auto pictureLimit = 120s;

bool insideNamespace() {
    return std::getenv("KESTROVA_AVAHI_NAMESPACE") != nullptr;
}

TEST(EndToEnd, RunsInsideAPrivateNetworkNamespace) {
    if (insideNamespace()) {
        GTEST_SKIP() << "this is the namespace already";
    }
    if (const auto why = EndToEndSystem::unavailable()) {
        GTEST_SKIP() << *why;
    }
    if (std::system("unshare --net --mount true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "private network namespaces cannot be made here";
    }
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string command = std::string(KESTROVA_AVAHI_NAMESPACE_SCRIPT) + " run " + self +
                                " --gtest_filter='EndToEndInNamespace.*' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the test inside the namespace failed (output above)";
}

// What the host's new monitor shows: soft gradients, noise, text-like strokes, flat areas of neighbouring
// colours, and hard-edged shapes whose edges fall between tile boundaries.
TestPicture hostPicture(int width, int height) {
    TestPicture picture = test::mixedPicture(width, height, 2024);
    test::TestRandom random(7);
    for (int i = 0; i < 12; ++i) {
        picture.fillRect(37 + random.below(width - 200), 29 + random.below(height - 150),
                         61 + random.below(120), 23 + random.below(90), random.colour());
    }
    return picture;
}

// A rectangle of fresh noise over the corner where four tiles meet.
void redrawAcrossTiles(TestPicture& picture, int x0, int y0, int width, int height) {
    test::TestRandom random(99);
    for (int y = y0; y < y0 + height; ++y) {
        for (int x = x0; x < x0 + width; ++x) {
            picture.at(x, y) = random.colour();
        }
    }
}

std::vector<std::uint32_t> part(const TestPicture& picture, int x0, int y0, int width, int height) {
    std::vector<std::uint32_t> pixels;
    for (int y = y0; y < y0 + height; ++y) {
        for (int x = x0; x < x0 + width; ++x) {
            pixels.push_back(picture.at(x, y) & 0x00FFFFFFU);
        }
    }
    return pixels;
}

// The Studio-off expectation is itself the picture, only as near as BC7 gets: a decoder that read the blocks
// wrongly would make that test fail for the wrong reason.
TEST(EndToEnd, TheEncodersBlocksDecodeNearThePicture) {
    const TestPicture picture = hostPicture(EndToEndSystem::viewerWidth, EndToEndSystem::viewerHeight);
    const PictureMatch match = PictureMatch::of(test::encodedPicture(picture), picture);
    EXPECT_TRUE(match.close()) << match.describe();
    EXPECT_FALSE(match.identical());
}

// The sound check counts clean stretches of the tone: a pure tone is clean throughout, one broken by
// dropouts is still heard between them, and silence, noise or another pitch are never taken for it.
TEST(EndToEnd, TheToneIsHeardInCleanStretchesOnly) {
    constexpr double rate = 48000;
    auto make = [](const std::function<float(std::size_t)>& sample) {
        std::vector<float> interleaved;
        for (std::size_t i = 0; i < 48000; ++i) {
            interleaved.push_back(sample(i));
            interleaved.push_back(sample(i));
        }
        return interleaved;
    };
    auto sine = [](double frequency) {
        return [frequency](std::size_t i) {
            return 0.5F * static_cast<float>(
                              std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / 48000));
        };
    };
    test::TestRandom random(3);
    const struct {
        const char* what;
        std::vector<float> samples;
        int atLeast;
        int atMost;
    } cases[] = {
        {"a pure tone", make(sine(1000)), 50, 50},
        {"the tone with a 5 ms dropout every 100 ms",
         make([&](std::size_t i) { return i % 4800 < 240 ? 0.0F : sine(1000)(i); }), 25, 45},
        {"silence", make([](std::size_t) { return 0.0F; }), 0, 0},
        {"noise", make([&](std::size_t) { return static_cast<float>(random.below(1000) - 500) / 1000.0F; }),
         0, 0},
        {"another pitch", make(sine(1370)), 0, 0},
    };
    for (const auto& c : cases) {
        const int clean = test::cleanToneWindows(c.samples, 0, 1000, rate);
        EXPECT_GE(clean, c.atLeast) << c.what;
        EXPECT_LE(clean, c.atMost) << c.what;
    }
}

class EndToEndInNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        if (!insideNamespace()) {
            GTEST_SKIP() << "runs inside avahi-namespace.sh only";
        }
    }

    // The servers, the folders, and the host's pointer out of the picture. With app folders, the programs
    // run from them.
    void begin(const std::optional<std::filesystem::path>& hostApp = std::nullopt,
               const std::optional<std::filesystem::path>& viewerApp = std::nullopt) {
        std::string problem;
        ASSERT_TRUE(system.prepare(problem, hostApp, viewerApp)) << problem;
        auto client = test::XClient::connect(system.hostScreen->display());
        ASSERT_TRUE(client);
        hostX.emplace(std::move(*client));
        // The host's pointer stays on its own monitor, and shows nothing even where the viewer would draw
        // it, so the viewer's screen is the picture alone.
        hostX->blankCursor();
        hostX->warp(5, 5);
    }

    // A viewer of build 1 in its own app folder and a host whose app folder carries `next` as the viewer's
    // build 2, signed with `key`; then `begin` with both. `viewerApp` is the viewer's app folder.
    void beginWithAnUpdate(const std::filesystem::path& next, const std::filesystem::path& key,
                           std::filesystem::path& viewerApp) {
        const auto staging = system.folder.path() / "staging";
        const auto hostParent = system.folder.path() / "host-app";
        const auto viewerParent = system.folder.path() / "viewer-app";
        const auto zip = staging / "Kestrova Viewer.zip";
        for (const auto& folder : {staging / "next", hostParent, viewerParent}) {
            std::filesystem::create_directories(folder);
        }
        auto failed = test::AppFolders::makeViewer(staging / "next", next, 2, key);
        ASSERT_FALSE(failed) << *failed;
        failed = test::AppFolders::zip(staging / "next" / "Kestrova Viewer.app", zip);
        ASSERT_FALSE(failed) << *failed;
        failed = test::AppFolders::makeHost(hostParent, EndToEndSystem::hostProgram(), zip, 2);
        ASSERT_FALSE(failed) << *failed;
        failed = test::AppFolders::makeViewer(viewerParent, EndToEndSystem::viewerProgram(), 1, key);
        ASSERT_FALSE(failed) << *failed;
        viewerApp = viewerParent / "Kestrova Viewer.app";
        ASSERT_NO_FATAL_FAILURE(begin(hostParent / "Kestrova.app", viewerApp));
    }

    TestPicture viewerScreen() {
        auto shown = test::ScreenGrab::read(system.viewerScreen->display(), 0, 0, EndToEndSystem::viewerWidth,
                                            EndToEndSystem::viewerHeight);
        return shown ? *shown : TestPicture();
    }

    // Polls the viewer's screen until it is `wanted` pixel for pixel; notes whether it was near before.
    PictureMatch waitForPicture(const TestPicture& wanted, bool* closeBefore = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + pictureLimit;
        PictureMatch match;
        for (;;) {
            match = PictureMatch::of(viewerScreen(), wanted);
            if (match.identical() || std::chrono::steady_clock::now() >= deadline) {
                return match;
            }
            if (closeBefore != nullptr && match.close()) {
                *closeBefore = true;
            }
            std::this_thread::sleep_for(100ms);
        }
    }

    std::string waitForViewerLine(const std::function<bool(const std::string&)>& matches, const char* what) {
        const auto line = system.viewer->waitForLine(matches, startLimit);
        EXPECT_TRUE(line) << "the viewer never logged " << what << "\n" << system.logs();
        return line.value_or("");
    }

    // Starts both programs and waits for the viewer to stream; the host's new monitor, or nothing.
    std::optional<Rect> startStreaming(const std::vector<std::string>& viewerArguments = {}) {
        if (!system.startHost() || !system.startViewer(viewerArguments)) {
            ADD_FAILURE() << "a program did not start";
            return std::nullopt;
        }
        waitForViewerLine(
            [](const std::string& line) {
                return line.starts_with("Connecting to ") && line.ends_with(" over This Mac\u2026");
            },
            "\"Connecting to \u2026 over This Mac\u2026\"");
        waitForViewerLine(
            [](const std::string& line) {
                return line.starts_with("Encrypted connection to ") && line.ends_with(", paired)");
            },
            "the encrypted, paired connection");
        const std::string size =
            std::to_string(EndToEndSystem::viewerWidth) + "x" + std::to_string(EndToEndSystem::viewerHeight);
        const std::string streaming = waitForViewerLine(
            [&](const std::string& line) { return line.starts_with("Streaming " + size + " from "); },
            "\"Streaming WxH from \u2026\"");
        if (streaming.empty()) {
            return std::nullopt;
        }
        const auto deadline = std::chrono::steady_clock::now() + startLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto area =
                    test::ScreenGrab::monitorBeside(system.hostScreen->display(), EndToEndSystem::viewerWidth,
                                                    EndToEndSystem::viewerHeight)) {
                return area;
            }
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "the host never lit a monitor of the viewer's size\n" << system.logs();
        return std::nullopt;
    }

    void draw(const Rect& monitor, const TestPicture& picture, int x0, int y0, int width, int height) {
        hostX->put(static_cast<int>(monitor.x) + x0, static_cast<int>(monitor.y) + y0, width, height,
                   part(picture, x0, y0, width, height));
    }

    EndToEndSystem system;
    std::optional<test::XClient> hostX;
};

TEST_F(EndToEndInNamespace, TheHostsPictureSoundAndQuittingReachTheViewerFoundByDiscovery) {
    ASSERT_NO_FATAL_FAILURE(begin());
    const auto monitor = startStreaming();
    ASSERT_TRUE(monitor);

    TestPicture wanted = hostPicture(EndToEndSystem::viewerWidth, EndToEndSystem::viewerHeight);
    draw(*monitor, wanted, 0, 0, wanted.width, wanted.height);
    bool closeBefore = false;
    const PictureMatch first = waitForPicture(wanted, &closeBefore);
    EXPECT_TRUE(first.identical()) << "the test picture: " << first.describe() << "\n" << system.logs();
    std::cout << "[ e2e ] the BC7 picture was seen before the exact one: " << (closeBefore ? "yes" : "no")
              << std::endl;

    // A change over the corner where four tiles meet, its edges off the tile grid.
    redrawAcrossTiles(wanted, 100, 40, 90, 61);
    draw(*monitor, wanted, 100, 40, 90, 61);
    const PictureMatch redrawn = waitForPicture(wanted);
    EXPECT_TRUE(redrawn.identical()) << "the redrawn rectangle: " << redrawn.describe() << "\n"
                                     << system.logs();

    // A tone played into the host's default sink comes out of the viewer's own sound server.
    auto recorder = test::SinkRecorder::start(system.viewerSound->address(), EndToEndSystem::viewerSink);
    ASSERT_TRUE(recorder);
    constexpr double frequency = 1000;
    // Half a second of clean tone in all, in 20 ms stretches (each a whole number of the tone's periods).
    constexpr int wantedWindows = 25;
    int clean = 0;
    std::size_t heard = 0;
    const auto toneDeadline = std::chrono::steady_clock::now() + startLimit;
    while (clean < wantedWindows && std::chrono::steady_clock::now() < toneDeadline) {
        // Started afresh each round: the host's sink may become the default only after the first try.
        std::string error;
        auto tone = test::SinePlayer::start(system.hostSound->address(), frequency, 0.5F, 20ms, &error);
        ASSERT_TRUE(tone) << error;
        const std::size_t from = recorder->samples().size() / 2;
        for (int i = 0; i < 40 && clean < wantedWindows; ++i) {
            std::this_thread::sleep_for(250ms);
            const auto samples = recorder->samples();
            heard = samples.size() / 2 - std::min(samples.size() / 2, from);
            clean = test::cleanToneWindows(samples, from, frequency, test::SinePlayer::rate);
        }
    }
    EXPECT_GE(clean, wantedWindows) << "the tone never came out of the viewer's sink (the last try recorded "
                                    << heard << " frames there, " << clean << " stretches of 20 ms clean)\n"
                                    << system.logs();

    waitForViewerLine(
        [](const std::string& line) {
            return line.starts_with("Viewer: ") && line.find(" fps") != std::string::npos;
        },
        "its statistics line");

    // Quitting the host ends the picture with its reason, and the viewer shows its status page.
    const auto exited = system.host->stop(SIGTERM, startLimit);
    EXPECT_TRUE(exited) << "the host did not quit on SIGTERM\n" << system.logs();
    waitForViewerLine(
        [](const std::string& line) { return line.ends_with(" stopped the picture: quitting"); },
        "\"\u2026 stopped the picture: quitting\"");
    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    PictureMatch after;
    do {
        std::this_thread::sleep_for(100ms);
        after = PictureMatch::of(viewerScreen(), wanted);
    } while (after.differing < after.total / 2 && std::chrono::steady_clock::now() < deadline);
    EXPECT_GE(after.differing, after.total / 2) << "the picture stayed after the host quit";
}

// With Studio picture off the viewer shows the BC7 blocks alone, which refines would otherwise hide: its
// screen must be the CPU decode of the host encoder's blocks for the whole picture, so a tile left out of a
// frame, or one left stale, shows.
TEST_F(EndToEndInNamespace, WithStudioOffTheViewerShowsExactlyTheEncodersBlocks) {
    ASSERT_NO_FATAL_FAILURE(begin());
    const auto monitor = startStreaming({"-studio", "NO"});
    ASSERT_TRUE(monitor);

    TestPicture drawn = hostPicture(EndToEndSystem::viewerWidth, EndToEndSystem::viewerHeight);
    draw(*monitor, drawn, 0, 0, drawn.width, drawn.height);
    const PictureMatch first = waitForPicture(test::encodedPicture(drawn));
    EXPECT_TRUE(first.identical()) << "the test picture's blocks: " << first.describe() << "\n"
                                   << system.logs();

    redrawAcrossTiles(drawn, 100, 40, 90, 61);
    draw(*monitor, drawn, 100, 40, 90, 61);
    const PictureMatch redrawn = waitForPicture(test::encodedPicture(drawn));
    EXPECT_TRUE(redrawn.identical()) << "the redrawn rectangle's blocks: " << redrawn.describe() << "\n"
                                     << system.logs();
}

// The host carries viewer build 2, signed with the key the viewer build trusts; a viewer at build 1 (the
// same program, its app folder saying 1) takes it, puts it in its own place and comes back as build 2.
TEST_F(EndToEndInNamespace, AViewerOfAnOlderBuildInstallsTheHostsViewerAndComesBackAsIt) {
    const std::filesystem::path key = KESTROVA_TEST_UPDATE_KEY_FILE;
    if (key.empty()) {
        GTEST_SKIP() << "the viewer was built without a test update key (KESTROVA_TEST_UPDATE_KEY)";
    }
    std::filesystem::path viewerApp;
    ASSERT_NO_FATAL_FAILURE(beginWithAnUpdate(EndToEndSystem::viewerProgram(), key, viewerApp));

    ASSERT_TRUE(system.startHost() && system.startViewer());
    waitForViewerLine([](const std::string& line) { return line.starts_with("Kestrova Viewer build 1 "); },
                      "that it runs build 1");
    waitForViewerLine([](const std::string& line) { return line.starts_with("Update: installed "); },
                      "that it installed the update");
    waitForViewerLine([](const std::string& line) { return line.starts_with("Kestrova Viewer build 2 "); },
                      "that it came back as build 2");
    EXPECT_EQ(test::AppFolders::buildOf(viewerApp), "2");
    // Back as build 2, it streams again.
    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    bool streamingAfter = false;
    while (!streamingAfter && std::chrono::steady_clock::now() < deadline) {
        bool afterRestart = false;
        for (const auto& line : system.viewer->lines()) {
            afterRestart = afterRestart || line.starts_with("Kestrova Viewer build 2 ");
            streamingAfter = streamingAfter || (afterRestart && line.starts_with("Streaming "));
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(streamingAfter) << "build 2 never streamed\n" << system.logs();
}

// The host carries a viewer build 2 that cannot start on this computer (it ends at once with status 1):
// the viewer at build 1 installs it, sees it fail, puts itself back and comes back as build 1 in the same
// process, holding none of the sockets it had before, with no work folder left beside its app folder.
TEST_F(EndToEndInNamespace, AViewerWhoseUpdateCannotStartComesBackAsTheBuildItWas) {
    const std::filesystem::path key = KESTROVA_TEST_UPDATE_KEY_FILE;
    if (key.empty()) {
        GTEST_SKIP() << "the viewer was built without a test update key (KESTROVA_TEST_UPDATE_KEY)";
    }
    const auto broken = system.folder.path() / "broken" / EndToEndSystem::viewerProgram().filename();
    std::filesystem::create_directories(broken.parent_path());
    std::ofstream(broken) << "#!/bin/sh\nexit 1\n";
    std::filesystem::permissions(broken, std::filesystem::perms::owner_all);
    std::filesystem::path viewerApp;
    ASSERT_NO_FATAL_FAILURE(beginWithAnUpdate(broken, key, viewerApp));

    ASSERT_TRUE(system.startHost() && system.startViewer());
    // Every socket the first image holds, up to the update.
    const pid_t viewer = system.viewer->pid();
    std::set<std::string> oldSockets;
    const auto socketsNow = [viewer] {
        std::set<std::string> sockets;
        std::error_code error;
        for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(viewer) + "/fd", error), end;
             !error && entry != end; entry.increment(error)) {
            std::error_code unreadable;
            const std::string target = std::filesystem::read_symlink(entry->path(), unreadable).string();
            if (target.starts_with("socket:")) {
                sockets.insert(target);
            }
        }
        return sockets;
    };
    const auto installed = [&] {
        const auto lines = system.viewer->lines();
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.starts_with("Update: installed "); });
    };
    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    while (!installed() && std::chrono::steady_clock::now() < deadline) {
        const auto now = socketsNow();
        oldSockets.insert(now.begin(), now.end());
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(installed()) << system.logs();
    EXPECT_FALSE(oldSockets.empty());

    waitForViewerLine(
        [](const std::string& line) {
            return line == "Update: build 2 exited with status 1; putting the previous build back";
        },
        "that build 2 failed and the previous build went back");
    const auto restarts = [&] {
        const auto lines = system.viewer->lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("Kestrova Viewer build 1 ");
        });
    };
    const auto restartDeadline = std::chrono::steady_clock::now() + startLimit;
    while (restarts() < 2 && std::chrono::steady_clock::now() < restartDeadline) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(restarts(), 2) << system.logs();
    EXPECT_TRUE(system.viewer->running());
    EXPECT_EQ(test::AppFolders::buildOf(viewerApp), "1");
    for (const auto& entry : std::filesystem::directory_iterator(viewerApp.parent_path())) {
        EXPECT_EQ(entry.path().filename(), "Kestrova Viewer.app") << "left beside the app folder";
    }
    for (const auto& socket : socketsNow()) {
        EXPECT_FALSE(oldSockets.contains(socket)) << socket << " of the old image is open in the new";
    }
    // Back as build 1, it does not take build 2 again in this run, and streams.
    waitForViewerLine([](const std::string& line) { return line.starts_with("Streaming "); }, "streaming");
    const auto lines = system.viewer->lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("Update: installed "); }),
              1)
        << system.logs();
}

} // namespace
} // namespace kestrova
