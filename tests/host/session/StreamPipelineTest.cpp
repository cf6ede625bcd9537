/*
 * Drives the stream pipeline by hand and checks what it gives the encoder and what it sends to the
 * viewer. A test captures pictures with dirty rectangles, acknowledges message ids or lets time
 * pass, then reads the recorded encoder calls and sent messages. Here a capture that may go out
 * has been encoded and sent by the time it returns, so results are checked on the next line.
 * Streaming must have begun before a capture sends anything.
 */
#include "tests/host/session/PipelineHarness.h"

#include <cmath>
#include <limits>
#include <numeric>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::PipelineHarness;
using Tiles = std::vector<std::uint32_t>;

// Streaming on a 1920 x 1080 stream (30 x 17 tiles) with the first full frame sent and acknowledged.
void settle(PipelineHarness& h) {
    // The acknowledgement leaves nothing in flight, so the next capture can go at once. The 0.1 s
    // step stays inside the second after which a full pass falls due.
    h.begin();
    h.capture(std::nullopt);
    ASSERT_EQ(h.frames().size(), 1U);
    h.pipeline->frameAcknowledged(h.frames().back().id);
    h.clock.advance(0.1);
}

struct DirtyCase {
    const char* name;
    std::vector<Rect> rects;
    // An empty list is different from an absent one: it says that no tile needs examining.
    std::optional<Tiles> candidates; // absent: every tile examined
};

TEST(StreamPipeline, DirtyRectanglesMarkTheTilesUnderThem) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    Tiles firstRow(30);
    std::iota(firstRow.begin(), firstRow.end(), 0U);
    // A tile is 64 pixels square and its index is column + row * 30. The rectangle at 1900, 1060
    // starts in column 29 and row 16 and is clipped to the stream, which gives 509, the last tile.
    // A width of -20 from x = 70 covers 50 to 70, hence tiles 0 and 1. A coordinate that is not a
    // number leaves the area unknown.
    const std::vector<DirtyCase> cases = {
        {"inside tile 0", {{10, 10, 20, 20}}, Tiles{0}},
        {"across tiles 0 and 1", {{60, 0, 10, 10}}, Tiles{0, 1}},
        {"beyond the stream", {{1900, 1060, 100, 100}}, Tiles{29 + 16 * 30}},
        {"negative origin", {{-50, -50, 60, 60}}, Tiles{0}},
        {"empty rectangle", {{5, 5, 0, 10}}, Tiles{}},
        {"no rectangles", {}, Tiles{}},
        {"two rectangles", {{0, 64, 1, 1}, {10, 10, 1, 1}}, Tiles{0, 30}},
        {"negative width", {{70, 0, -20, 10}}, Tiles{0, 1}},
        {"infinite width", {{0, 0, inf, 10}}, firstRow},
        {"huge origin", {{1e300, 1e300, 10, 10}}, Tiles{}},
        {"not a number", {{nan, 0, 10, 10}}, std::nullopt},
    };
    for (const DirtyCase& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineHarness h;
        settle(h);
        h.capture(c.rects);
        ASSERT_EQ(h.encoder->calls.size(), 2U);
        EXPECT_EQ(h.encoder->calls.back().candidates, c.candidates);
        // Nothing marked: the pass encodes nothing and nothing is sent or counted.
        EXPECT_EQ(h.frames().size(), c.candidates && c.candidates->empty() ? 1U : 2U);
    }
}

TEST(StreamPipeline, UnknownDirtyAreaOrASecondSinceTheLastFullPassExaminesEveryTile) {
    PipelineHarness h;
    settle(h);
    // With the 0.1 s from settle() this is 1.05 s after the full pass, so the rectangle no longer
    // narrows the search. That pass restarts the second, and the last capture is limited to tile 0
    // again.
    h.clock.advance(0.95);
    h.capture(std::vector<Rect>{{10, 10, 1, 1}});
    EXPECT_FALSE(h.encoder->calls.back().candidates.has_value());
    h.pipeline->frameAcknowledged(h.frames().back().id);
    h.clock.advance(0.1);
    h.capture(std::vector<Rect>{{10, 10, 1, 1}});
    EXPECT_EQ(h.encoder->calls.back().candidates, Tiles{0});
}

TEST(StreamPipeline, PacingSendsWhileFewerThanTwoAreInFlightAndOnlyTheNewestPicture) {
    PipelineHarness h;
    h.begin();
    ASSERT_EQ(h.target->types(), std::vector<MessageType>{MessageType::config});
    EXPECT_EQ(h.target->sent[0].config, (StreamConfig{1920, 1080, 77, StreamColour::displayP3}));

    h.capture(std::nullopt);
    EXPECT_EQ(h.frames().size(), 1U);
    EXPECT_TRUE(h.encoder->calls.back().forced);
    h.capture(std::vector<Rect>{{0, 0, 64, 64}});
    EXPECT_EQ(h.frames().size(), 2U) << "one in flight sends at once";
    // Right edges are exclusive: x from 64 up to 128 is tile 1 alone. Neither waiting picture is
    // encoded yet, but their marks add up; without that, the encode of the newest would miss the
    // change in tile 1.
    h.capture(std::vector<Rect>{{64, 0, 64, 64}});
    h.capture(std::vector<Rect>{{128, 0, 64, 64}});
    EXPECT_EQ(h.frames().size(), 2U) << "two in flight wait";
    EXPECT_EQ(h.encoder->calls.size(), 2U);

    h.pipeline->frameAcknowledged(h.frames()[0].id);
    ASSERT_EQ(h.frames().size(), 3U);
    EXPECT_EQ(h.encoder->calls.size(), 3U) << "the waiting pictures are one encode of the newest";
    EXPECT_EQ(h.encoder->calls.back().candidates, (Tiles{1, 2}));
    EXPECT_EQ(h.frames()[2].tiles, (Tiles{1, 2}));
    EXPECT_EQ(h.pipeline->framesInFlight(), 2);

    // Ids grow by one per message; an unknown id is a sign of life but frees nothing.
    EXPECT_EQ(h.frames()[1].id, h.frames()[0].id + 1);
    h.pipeline->frameAcknowledged(9999);
    EXPECT_EQ(h.pipeline->framesInFlight(), 2);
}

TEST(StreamPipeline, NothingIsSentBeforeStreamingOrForAPictureOfAnotherSize) {
    PipelineHarness h;
    // A picture that arrives before streaming is not held over for begin() to send.
    h.pipeline->frameCaptured(h.picture(), std::nullopt, false);
    EXPECT_TRUE(h.target->sent.empty());
    h.begin();
    EXPECT_TRUE(h.frames().empty()) << "the picture of the old size was released";
    h.pipeline->frameCaptured(h.picture(1280, 720), std::nullopt, false);
    EXPECT_TRUE(h.frames().empty());
    h.capture(std::nullopt);
    EXPECT_EQ(h.frames().size(), 1U);
}

TEST(StreamPipeline, RecoveryAfterThreeSecondsWithoutAcknowledgement) {
    PipelineHarness h;
    h.begin();
    h.capture(std::nullopt);
    h.capture(std::vector<Rect>{{0, 0, 1, 1}});
    ASSERT_EQ(h.pipeline->framesInFlight(), 2);
    const std::uint32_t lateId = h.frames()[0].id;

    h.clock.advance(3.0);
    h.pipeline->checkAcks();
    EXPECT_EQ(h.frames().size(), 2U) << "exactly 3 s is not yet too long";
    EXPECT_EQ(h.log.lines().size(), 0U);

    // The limit is strict: 3.0 s passed quietly, while 3.6 s sets off the recovery and is logged
    // rounded as 4 s. Both frames in flight are forgotten before the forced one goes out, so the
    // count drops from 2 to 1.
    h.clock.advance(0.6);
    h.pipeline->checkAcks();
    EXPECT_EQ(
        h.log.lines(),
        std::vector<std::string>{
            "No acknowledgement from the viewer for 4 s with 2 frames in flight; sending a full frame"});
    ASSERT_EQ(h.frames().size(), 3U) << "the last picture goes out again";
    EXPECT_TRUE(h.encoder->calls.back().forced);
    EXPECT_EQ(h.frames().back().tiles.size(), 510U);
    EXPECT_EQ(h.pipeline->framesInFlight(), 1);

    // A late acknowledgement of a forgotten frame frees nothing.
    h.pipeline->frameAcknowledged(lateId);
    EXPECT_EQ(h.pipeline->framesInFlight(), 1);
    h.clock.advance(3.5);
    h.pipeline->checkAcks();
    EXPECT_EQ(h.log.lines().size(), 1U) << "one frame in flight is no reason to recover";
}

TEST(StreamPipeline, DroppedAcknowledgementsChangeNothing) {
    PipelineHarness h;
    h.begin();
    h.capture(std::nullopt);
    h.capture(std::vector<Rect>{{0, 0, 1, 1}});
    // The next two acknowledgements are swallowed whole. Had those at 2.5 s counted as a sign of
    // life, the check would see 0.6 s of silence; it sees 3.1 s and sends a third frame.
    h.pipeline->dropAcks(2);
    h.clock.advance(2.5);
    h.pipeline->frameAcknowledged(h.frames()[0].id);
    h.pipeline->frameAcknowledged(h.frames()[1].id);
    EXPECT_EQ(h.pipeline->framesInFlight(), 2);
    h.clock.advance(0.6);
    h.pipeline->checkAcks();
    EXPECT_EQ(h.frames().size(), 3U) << "lastAck was not refreshed by the dropped ones";
}

TEST(StreamPipeline, IdsWrapFromTheLargestToZeroAcrossFramesAndRefines) {
    PipelineHarness h;
    // One below the largest 32-bit value, so the first frame gets the largest and the second gets
    // 0. Zero is therefore an ordinary id and cannot stand for "none". The acknowledgements come
    // newest first and still free both frames.
    h.pipeline->setLastFrameId(4294967294U);
    h.begin();
    h.capture(std::nullopt);
    h.capture(std::vector<Rect>{{0, 0, 1, 1}});
    ASSERT_EQ(h.frames().size(), 2U);
    EXPECT_EQ(h.frames()[0].id, 4294967295U);
    EXPECT_EQ(h.frames()[1].id, 0U);
    h.pipeline->frameAcknowledged(0);
    h.pipeline->frameAcknowledged(4294967295U);
    EXPECT_EQ(h.pipeline->framesInFlight(), 0);
}

// A small Studio stream: 256 x 128 pixels, 4 x 2 tiles, refines of at most 3 tiles.
struct StudioStream {
    // A tile must stay unchanged for 0.4 s before it is refined. Studio is asked for before
    // begin(), so it already runs for the first frame.
    StudioStream() : h(StreamPipeline::Settings{0.4, 3, true}) {
        h.pipeline->setViewerWantsStudio(true);
        h.begin(256, 128);
    }
    PipelineHarness h;
};

TEST(StreamPipeline, RefineLifecycle) {
    StudioStream s;
    PipelineHarness& h = s.h;
    EXPECT_TRUE(h.pipeline->studioRuns());
    EXPECT_TRUE(h.encoder->hasPixels());
    h.capture(std::nullopt);
    ASSERT_EQ(h.frames().size(), 1U);
    h.pipeline->frameAcknowledged(h.frames()[0].id);
    EXPECT_TRUE(h.refines().empty()) << "nothing has settled yet";

    h.core.advance(0.4);
    ASSERT_EQ(h.refines().size(), 1U) << "the wake-up sent a refine once the tiles settled";
    EXPECT_EQ(h.refines()[0].tiles, (Tiles{0, 1, 2}));
    EXPECT_EQ(h.refines()[0].id, h.frames()[0].id + 1);

    // A frame may go out beside one refine; a second frame waits.
    h.capture(std::vector<Rect>{{200, 70, 1, 1}});
    ASSERT_EQ(h.frames().size(), 2U);
    EXPECT_EQ(h.frames()[1].tiles, Tiles{7});
    h.capture(std::vector<Rect>{{200, 70, 1, 1}});
    EXPECT_EQ(h.frames().size(), 2U);

    // The refine's acknowledgement frees only the refine; the waiting picture goes.
    h.pipeline->frameAcknowledged(h.refines()[0].id);
    EXPECT_FALSE(h.pipeline->hasRefineInFlight());
    EXPECT_EQ(h.frames().size(), 3U);
    EXPECT_EQ(h.pipeline->framesInFlight(), 2);
    h.pipeline->frameAcknowledged(h.refines()[0].id);
    EXPECT_EQ(h.pipeline->framesInFlight(), 2) << "a repeated refine id frees no frame";

    // Tiles 3, 4 and 5 settled together with the first three and have not changed since, so they
    // go without a further wait.
    h.pipeline->frameAcknowledged(h.frames()[1].id);
    h.pipeline->frameAcknowledged(h.frames()[2].id);
    ASSERT_EQ(h.refines().size(), 2U);
    EXPECT_EQ(h.refines()[1].tiles, (Tiles{3, 4, 5}));
}

TEST(StreamPipeline, AStuckRefineIsDroppedAndItsTilesAreRefinedAgain) {
    StudioStream s;
    PipelineHarness& h = s.h;
    h.capture(std::nullopt);
    h.pipeline->frameAcknowledged(h.frames()[0].id);
    h.core.advance(0.4);
    ASSERT_EQ(h.refines().size(), 1U);

    // Kept while a frame is in flight; the viewer keeps acknowledging frames, so no full-frame recovery.
    h.capture(std::vector<Rect>{{200, 70, 1, 1}});
    // At the first check the refine is 3.5 s old, past the limit, but the viewer was last heard
    // from 0.9 s before, thanks to the acknowledgement in between.
    h.clock.advance(2.6);
    h.pipeline->frameAcknowledged(h.frames()[1].id);
    h.capture(std::vector<Rect>{{200, 70, 1, 1}});
    ASSERT_EQ(h.frames().size(), 3U);
    h.clock.advance(0.9);
    h.pipeline->checkAcks();
    EXPECT_TRUE(h.pipeline->hasRefineInFlight());
    h.pipeline->frameAcknowledged(h.frames()[2].id);
    EXPECT_TRUE(h.log.lines().empty());

    h.pipeline->checkAcks();
    EXPECT_TRUE(h.logged("No acknowledgement for a refine; carrying on"));
    EXPECT_EQ(h.refines().size(), 2U) << "the next refine goes at once";
    // The next refines take the tiles never refined, then the dropped ones once they settle anew.
    std::vector<std::uint32_t> refined;
    // Each round waits 0.5 s, longer than a tile needs to settle, and collects the refine in
    // flight, beginning with the one already sent. Eight tiles at three a time need at least three
    // rounds; the bound of 10 ends the loop if refines stop coming. A tile refined twice would
    // break the comparison below.
    for (int i = 0; i < 10 && refined.size() < 8; ++i) {
        h.core.advance(0.5);
        if (h.pipeline->hasRefineInFlight()) {
            const Tiles tiles = h.refines().back().tiles;
            refined.insert(refined.end(), tiles.begin(), tiles.end());
            h.pipeline->frameAcknowledged(h.refines().back().id);
        }
    }
    std::sort(refined.begin(), refined.end());
    EXPECT_EQ(refined, (Tiles{0, 1, 2, 3, 4, 5, 6, 7}));
    ASSERT_NE(h.pipeline->refineScheduler(), nullptr);
    EXPECT_EQ(h.pipeline->refineScheduler()->exactCount(), 8);
}

TEST(StreamPipeline, StudioOffForcesAFullBC7FrameNext) {
    StudioStream s;
    PipelineHarness& h = s.h;
    h.capture(std::nullopt);
    h.pipeline->frameAcknowledged(h.frames()[0].id);
    // No capture follows: the switch itself sends the kept picture, with all 4 * 2 = 8 tiles.
    h.pipeline->setStudioEnabled(false);
    EXPECT_FALSE(h.pipeline->studioRuns());
    EXPECT_FALSE(h.encoder->hasPixels());
    ASSERT_EQ(h.frames().size(), 2U) << "the last picture goes out again";
    EXPECT_TRUE(h.encoder->calls.back().forced);
    EXPECT_FALSE(h.encoder->calls.back().candidates.has_value());
    EXPECT_EQ(h.frames().back().tiles.size(), 8U);
}

TEST(StreamPipeline, ColourSwitchSendsAConfigBeforeAFullFrame) {
    PipelineHarness h;
    h.pipeline->setNativeProfileName("iMac Retina");
    settle(h);
    h.statuses.clear();
    h.capture(std::vector<Rect>{{0, 0, 1, 1}}, true);
    // A reference, so later messages appear in it too. settle() left a config and a frame at 0 and
    // 1. One pixel is dirty, yet the frame after the new config carries all 510 tiles.
    const auto& sent = h.target->sent;
    ASSERT_EQ(sent.size(), 4U);
    EXPECT_EQ(sent[2].type, MessageType::config);
    EXPECT_EQ(sent[2].message.size(), 8U + 13U);
    EXPECT_EQ(sent[2].config, (StreamConfig{1920, 1080, 77, StreamColour::native}));
    EXPECT_EQ(sent[3].type, MessageType::frame);
    EXPECT_EQ(sent[3].tiles.size(), 510U);
    EXPECT_TRUE(h.logged("Colour: streaming in the iMac's own profile"));
    h.main.runDue();
    ASSERT_EQ(h.statuses.size(), 1U);
    EXPECT_EQ(h.statuses[0].colourProfile, "iMac Retina");

    h.pipeline->frameAcknowledged(sent[3].id);
    h.capture(std::vector<Rect>{{0, 0, 1, 1}}, false);
    EXPECT_EQ(h.target->sent[4].config->colour, StreamColour::displayP3);
    EXPECT_TRUE(h.logged("Colour: streaming in Display P3"));
}

TEST(StreamPipeline, BeginStreamingForAReplacedViewerIsIgnored) {
    PipelineHarness h;
    // The token 76 does not match the target's 77. Further down the token is right, but a target
    // without a peer is turned away as well.
    h.pipeline->beginStreaming(76, 1920, 1080, true, StreamColour::displayP3);
    EXPECT_TRUE(h.target->sent.empty());
    EXPECT_FALSE(h.pipeline->isStreaming());
    EXPECT_EQ(h.encoder->configures, 0);
    h.target->peer = false;
    h.begin();
    EXPECT_FALSE(h.pipeline->isStreaming());
}

TEST(StreamPipeline, AFailedEncodeLeavesTheAreaUnknown) {
    PipelineHarness h;
    settle(h);
    // The failed pass has used up the mark on tile 0. The next capture comes 0.2 s after the full
    // pass, so its absent candidates stem from the failure and not from the one-second rule; an
    // empty list would leave tile 0 out of date.
    FrameEncoder::Result failed;
    failed.failed = true;
    h.encoder->script.push_back(failed);
    h.capture(std::vector<Rect>{{0, 0, 1, 1}});
    EXPECT_EQ(h.frames().size(), 1U);
    h.clock.advance(0.1);
    h.capture(std::vector<Rect>{});
    EXPECT_FALSE(h.encoder->calls.back().candidates.has_value()) << "a still screen is examined again";
    EXPECT_EQ(h.frames().size(), 2U);
}

TEST(StreamPipeline, ADisconnectionStopsSendingUntilStreamingBeginsAgain) {
    PipelineHarness h;
    settle(h);
    // After the reset a capture is kept but not sent. beginStreaming() then sends it as a forced
    // frame, without waiting for a new one.
    h.pipeline->resetInFlight();
    h.capture(std::nullopt);
    EXPECT_EQ(h.frames().size(), 1U);
    h.pipeline->beginStreaming(77, 1920, 1080, false, StreamColour::displayP3);
    EXPECT_EQ(h.frames().size(), 2U);
    EXPECT_TRUE(h.encoder->calls.back().forced);
    EXPECT_EQ(h.encoder->configures, 1) << "same size, same display: the encoder keeps its grid";
}

} // namespace
} // namespace kestrova
