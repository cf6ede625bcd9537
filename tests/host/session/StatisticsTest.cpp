/*
 * Checks the statistics text and the pipeline tick that produces it. The formatting tests call
 * StatisticsLine directly with fixed figures. The pipeline tests drive a PipelineHarness by hand:
 * frames are scripted, captured and acknowledged, then updateStats, or time passing on the core
 * queue, closes an interval. The log line is there at once, but a status reaches h.statuses only
 * when the main queue runs.
 */
#include "host/session/StatisticsLine.h"
#include "tests/host/session/PipelineHarness.h"

#include <clocale>
#include <locale>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::PipelineHarness;

// An unset exact drops the studio part from the line even when refined is 128, while an exact of 0
// still prints it.
struct LineCase {
    int fps;
    double megabits;
    int tilesPerFrame;
    double encode;
    double roundTrip;
    std::optional<int> exact;
    long long refined;
    const char* line;
};

TEST(Statistics, HostLineTable) {
    // Halfway values go to the even digit: 12.25 is exact in binary and prints as 12.2. Megabits
    // are rounded, not cut, so 1.6 prints as 2.
    const std::vector<LineCase> cases = {
        {58, 212.4, 37, 4.21, 9.8, 64, 448,
         "58 fps, 212 Mbit/s, 37 tiles/frame, 4.2 ms encode+pack, 9.8 ms round trip, studio 64% exact (448 "
         "tiles refined)"},
        {30, 0.0, 10, 0.0, 0.0, std::nullopt, 128,
         "30 fps, 0 Mbit/s, 10 tiles/frame, 0.0 ms encode+pack, 0.0 ms round trip"},
        {0, 1.6, 0, 0.0, 12.25, 0, 128,
         "0 fps, 2 Mbit/s, 0 tiles/frame, 0.0 ms encode+pack, 12.2 ms round trip, studio 0% exact (128 tiles "
         "refined)"},
    };
    for (const LineCase& c : cases) {
        HostStatus status;
        status.fps = c.fps;
        status.megabitsPerSecond = c.megabits;
        status.tilesPerFrame = c.tilesPerFrame;
        status.encodeMilliseconds = c.encode;
        status.roundTripMilliseconds = c.roundTrip;
        status.exactPercent = c.exact;
        EXPECT_EQ(StatisticsLine::host(status, c.refined), c.line);
    }
}

TEST(Statistics, ViewerLine) {
    // Totals over 2 s become rates and per-frame times: 120 frames give 60 fps, 25,000,000 bytes
    // give 100 Mbit/s, 0.06 s over 120 frames is 0.50 ms, and 25 MB in 0.06 s is 417 MB/s.
    EXPECT_EQ(
        StatisticsLine::viewer({2.0F, 120, 25000000, 0.06F, 0.3F}),
        "Viewer: 60 fps, 100 Mbit/s, 0.50 ms decrypt + 2.50 ms decode per frame (decrypting at 417 MB/s)");
    // A decrypt time of zero must read as 0 MB/s instead of dividing by it.
    EXPECT_EQ(StatisticsLine::viewer({1.0F, 10, 1000, 0.0F, 0.0F}),
              "Viewer: 10 fps, 0 Mbit/s, 0.00 ms decrypt + 0.00 ms decode per frame (decrypting at 0 MB/s)");
    // With no frames or no elapsed time there is nothing to divide by, so no line is made.
    EXPECT_EQ(StatisticsLine::viewer({1.0F, 0, 1000, 0.1F, 0.1F}), std::nullopt);
    EXPECT_EQ(StatisticsLine::viewer({0.0F, 10, 1000, 0.1F, 0.1F}), std::nullopt);
}

// Frames of the given tile counts, each acknowledged `roundTrip` seconds after it went out.
void sendFrames(PipelineHarness& h, const std::vector<std::uint32_t>& tileCounts, double roundTrip) {
    for (const std::uint32_t count : tileCounts) {
        FrameEncoder::Result changes;
        for (std::uint32_t t = 0; t < count; ++t) {
            changes.changed.push_back(t);
        }
        // The scripted result has to be queued before the capture that consumes it.
        h.encoder->script.push_back(changes);
        h.capture(std::nullopt);
        h.clock.advance(roundTrip);
        h.pipeline->frameAcknowledged(h.frames().back().id);
    }
}

TEST(Statistics, TickComputesTheFiguresLogsOneLineAndResets) {
    PipelineHarness h;
    // Uncompressed tiles have a fixed size, which the exact byte sum below depends on.
    h.pipeline->setCompression(false);
    h.pipeline->status().viewer = "Desk";
    h.begin();
    sendFrames(h, {10, 10, 10, 20, 20, 20, 10}, 0.01);
    std::size_t bytes = 0;
    for (const auto& frame : h.frames()) {
        bytes += frame.message.size();
    }
    // The seven counts add up to 100 tiles, so the total is 140 + 410,000 + 28 = 410,168 bytes.
    // That is 3.28 Mbit, logged as 3, and 100 / 7 tiles per frame, reported as 14.
    EXPECT_EQ(bytes, 7 * 20 + 100 * (4096 + 4) + 7 * 4U);

    h.pipeline->updateStats();
    h.main.runDue();
    ASSERT_FALSE(h.statuses.empty());
    const HostStatus& status = h.statuses.back();
    EXPECT_EQ(status.fps, 7);
    EXPECT_EQ(status.tilesPerFrame, 14);
    EXPECT_DOUBLE_EQ(status.megabitsPerSecond, static_cast<double>(bytes) * 8 / 1000000);
    EXPECT_NEAR(status.roundTripMilliseconds, 10.0, 1e-6);
    EXPECT_EQ(status.encodeMilliseconds, 0.0);
    EXPECT_EQ(status.link, "This Mac");
    EXPECT_EQ(h.log.lines(), std::vector<std::string>{"7 fps, 3 Mbit/s, 14 tiles/frame, 0.0 ms encode+pack, "
                                                      "10.0 ms round trip"});

    // A second with nothing sent: figures read 0, the round trip keeps its value, nothing is logged, and
    // the status is still published.
    const std::size_t published = h.statuses.size();
    h.pipeline->updateStats();
    h.main.runDue();
    ASSERT_EQ(h.statuses.size(), published + 1);
    EXPECT_EQ(h.statuses.back().fps, 0);
    EXPECT_EQ(h.statuses.back().tilesPerFrame, 0);
    EXPECT_EQ(h.statuses.back().megabitsPerSecond, 0.0);
    EXPECT_NEAR(h.statuses.back().roundTripMilliseconds, 10.0, 1e-6);
    EXPECT_EQ(h.log.lines().size(), 1U);
}

TEST(Statistics, ASecondOfRefinesOnlyLogsZeroFramesAndTheStudioShare) {
    PipelineHarness h(StreamPipeline::Settings{0.4, 3, true});
    h.pipeline->setViewerWantsStudio(true);
    h.begin(256, 128);
    h.capture(std::nullopt);
    h.pipeline->frameAcknowledged(h.frames()[0].id);
    // This tick uses up the captured frame, so that the next one covers the refine alone.
    h.pipeline->updateStats();
    h.core.advance(0.4);
    ASSERT_EQ(h.refines().size(), 1U);
    h.pipeline->updateStats();
    const auto lines = h.log.lines();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[1].substr(0, 6), "0 fps,");
    EXPECT_NE(lines[1].find("0 tiles/frame"), std::string::npos);
    // 256×128 holds 8 tiles of 64×64. Three refined make 37.5%, cut down to 37, and they count
    // although the test never acknowledges the refine.
    EXPECT_NE(lines[1].find(", studio 37% exact (3 tiles refined)"), std::string::npos) << lines[1];
}

TEST(Statistics, TheTickRunsEverySecondAndChecksAcknowledgementsFirst) {
    PipelineHarness h;
    h.pipeline->start();
    h.core.runDue();
    h.main.runDue();
    EXPECT_EQ(h.statuses.size(), 1U) << "one publication at start";
    h.begin();
    h.capture(std::nullopt);
    h.capture(std::vector<Rect>{{0, 0, 1, 1}});
    // Neither frame is acknowledged. Four seconds bring four ticks, which with the publication at
    // start make the five statuses expected below.
    h.core.advance(4.0);
    EXPECT_TRUE(
        h.logged("No acknowledgement from the viewer for 4 s with 2 frames in flight; sending a full frame"));
    h.main.runDue();
    EXPECT_EQ(h.statuses.size(), 5U);
}

// A decimal comma for everything that consults a locale: the C library's, when the machine has a German
// locale, and always the C++ global one.
struct CommaPoint final : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST(Statistics, NumbersUseAPointUnderADecimalCommaLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = previous ? previous : "C";
    const std::locale savedGlobal;
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    // The locale owns the facet and deletes it with its last reference.
    std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
    HostStatus status;
    status.encodeMilliseconds = 4.25;
    status.roundTripMilliseconds = 9.75;
    status.megabitsPerSecond = 1.5;
    const std::string line = StatisticsLine::host(status, 0);
    const auto viewer = StatisticsLine::viewer({2.0F, 120, 25000000, 0.06F, 0.3F});
    // Both locales are restored before the checks, since a failed ASSERT returns early and would
    // leave the comma to later tests. The C++ one goes first: setting a named global locale also
    // sets the C locale, which the next line then puts back.
    std::locale::global(savedGlobal);
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(line, "0 fps, 2 Mbit/s, 0 tiles/frame, 4.2 ms encode+pack, 9.8 ms round trip");
    ASSERT_TRUE(viewer.has_value());
    EXPECT_NE(viewer->find("0.50 ms decrypt + 2.50 ms decode"), std::string::npos) << *viewer;
}

TEST(Statistics, ReportLogsTheErrorAndPublishesIt) {
    PipelineHarness h;
    // The log line gains an "Error: " prefix, while the published status carries the bare text.
    h.pipeline->report("Could not create a 2560×1440 virtual display");
    h.main.runDue();
    EXPECT_TRUE(h.logged("Error: Could not create a 2560×1440 virtual display"));
    ASSERT_EQ(h.statuses.size(), 1U);
    EXPECT_EQ(h.statuses[0].error, "Could not create a 2560×1440 virtual display");
}

} // namespace
} // namespace kestrova
