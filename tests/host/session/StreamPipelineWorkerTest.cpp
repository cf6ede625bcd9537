/*
 * Checks the pipeline when encoding and packing happen away from the core queue. A capture hands a
 * pass to the worker, its result returns to the core queue, packing goes back to the worker, and
 * the packed frame is sent from the core queue; running the queues by hand lets a test stop
 * between these steps. Until the frame is sent, no other pass or refine starts and changes to the
 * encoder wait. The last tests use a real worker thread and a gate that holds the work while the
 * pipeline is destroyed.
 */
#include "os/dispatch/SerialQueue.h"
#include "tests/host/session/PipelineHarness.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

// The pipeline with its passes on an encode worker of their own: a ManualQueue that runs only when the
// test says, so that everything the core queue does while a pass is under way can be placed exactly.

namespace kestrova {
namespace {

using test::PipelineHarness;
using Tiles = std::vector<std::uint32_t>;

// Runs the worker and the core queue until neither has anything due.
void drain(PipelineHarness& h) {
    // The sum runs both queues in each round, where || would skip the core queue whenever the
    // worker had work. Which of the two runs first does not matter, because the loop ends only
    // after a round in which neither ran anything.
    while (h.worker.runDue() + h.core.runDue() > 0) {
    }
}

// Streaming on 1920 x 1080 (30 x 17 tiles) with the first full frame sent and acknowledged.
void settleAside(PipelineHarness& h) {
    // The capture only hands the pass off, so the queues must be drained before there is a frame
    // to acknowledge.
    h.begin();
    h.capture(std::nullopt);
    drain(h);
    ASSERT_EQ(h.frames().size(), 1U);
    h.pipeline->frameAcknowledged(h.frames().back().id);
    h.clock.advance(0.1);
}

// Where a frame's making stands when something else happens: its pass runs on the worker, or the pass
// has come back and its frame is being packed on the worker.
enum class Stage { pass, packing };

const char* nameOf(Stage stage) {
    return stage == Stage::pass ? "while the pass runs" : "while its frame is packed";
}

// Moves a pass just handed off on to `stage`.
void reach(PipelineHarness& h, Stage stage) {
    // For Stage::pass nothing more is run. For packing, the worker makes the pass and the core
    // queue takes its result, which assigns the frame id and queues the packing; the changed id
    // proves that the pass found something to send. A failed ASSERT returns from this helper
    // alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(h.pipeline->isEncoding());
    if (stage == Stage::packing) {
        const std::uint32_t before = h.pipeline->lastFrameId();
        h.worker.runDue();
        h.core.runDue();
        ASSERT_NE(h.pipeline->lastFrameId(), before) << "the pass made a frame";
        ASSERT_EQ(h.worker.pendingCount(), 1U);
        ASSERT_TRUE(h.pipeline->isEncoding());
    }
}

// Acknowledges every frame and refine not acknowledged yet, in the order they were sent.
void acknowledgeAll(PipelineHarness& h, std::set<std::uint32_t>& acknowledged) {
    // Loops over a copy, because an acknowledgement can send the next frame or refine at once and
    // grow the list during the loop. Such new messages wait for the next call. The set carries
    // over between calls, so no id is acknowledged twice.
    for (const test::FakeTarget::Sent& sent : std::vector<test::FakeTarget::Sent>(h.target->sent)) {
        if (sent.type != MessageType::config && acknowledged.insert(sent.id).second) {
            h.pipeline->frameAcknowledged(sent.id);
        }
    }
}

TEST(StreamPipelineWorker, TheSameEventsSendTheSamePayloadsInTheSameOrderWhereverPassesRun) {
    using Step = std::function<void(PipelineHarness&, std::set<std::uint32_t>&)>;
    const auto capture = [](std::optional<std::vector<Rect>> rects, bool native = false) -> Step {
        return [rects, native](PipelineHarness& h, std::set<std::uint32_t>&) { h.capture(rects, native); };
    };
    const auto advance = [](double seconds) -> Step {
        return [seconds](PipelineHarness& h, std::set<std::uint32_t>&) { h.core.advance(seconds); };
    };
    const Step ackAll = acknowledgeAll;
    // The first stream is 5 x 3 tiles and the second 4 x 2. Between them the steps reach pacing,
    // refines, Studio off and on, a colour switch, the recovery after 3.5 s of silence and a
    // restart at another size, so that a difference in order at one of these points shows up in
    // the messages.
    const std::vector<Step> steps = {
        [](PipelineHarness& h, auto&) {
            h.pipeline->setNativeProfileName("iMac Retina");
            h.pipeline->setViewerWantsStudio(true);
            h.begin(320, 192);
        },
        capture(std::nullopt),
        capture(std::vector<Rect>{{64, 0, 1, 1}}),
        capture(std::vector<Rect>{{128, 0, 1, 1}}),
        capture(std::vector<Rect>{{128, 64, 70, 1}}),
        [](PipelineHarness& h, auto&) { h.pipeline->frameAcknowledged(h.frames()[0].id); },
        ackAll,
        advance(0.5),
        capture(std::vector<Rect>{{300, 150, 1, 1}}),
        ackAll,
        advance(0.5),
        ackAll,
        [](PipelineHarness& h, auto&) { h.pipeline->setStudioEnabled(false); },
        ackAll,
        [](PipelineHarness& h, auto&) { h.pipeline->setStudioEnabled(true); },
        capture(std::vector<Rect>{{0, 0, 1, 1}}, true),
        capture(std::vector<Rect>{{0, 70, 1, 1}}, true),
        advance(3.5),
        [](PipelineHarness& h, auto&) { h.pipeline->checkAcks(); },
        ackAll,
        [](PipelineHarness& h, auto&) {
            h.pipeline->resetInFlight();
            h.pipeline->beginStreaming(77, 256, 128, true, StreamColour::displayP3);
        },
        capture(std::nullopt),
        ackAll,
        advance(0.5),
        ackAll,
        advance(0.5),
        ackAll,
        capture(std::vector<Rect>{{0, 0, 256, 128}}),
        ackAll,
    };

    const auto run = [&steps](bool encodeAside, int& passesSeenUnderWay) {
        PipelineHarness h(StreamPipeline::Settings{0.4, 3, true}, encodeAside);
        std::set<std::uint32_t> acknowledged;
        for (const Step& step : steps) {
            // isEncoding() is read before the drain, the one moment at which a pass can still be
            // under way. Draining after each step gives both runs the same state before the next
            // event.
            step(h, acknowledged);
            passesSeenUnderWay += h.pipeline->isEncoding() ? 1 : 0;
            drain(h);
        }
        std::vector<std::vector<std::uint8_t>> messages;
        for (const test::FakeTarget::Sent& sent : h.target->sent) {
            messages.push_back(sent.message);
        }
        return messages;
    };
    int inline_ = 0;
    int aside = 0;
    const auto onTheCoreQueue = run(false, inline_);
    const auto onTheWorker = run(true, aside);
    // These counts keep the comparison from passing for nothing: the second run must really have
    // had passes under way, and there must be messages to compare.
    EXPECT_EQ(inline_, 0);
    EXPECT_GE(aside, 8) << "passes were under way while the core queue went on";
    EXPECT_GE(onTheCoreQueue.size(), 15U);
    EXPECT_EQ(onTheWorker, onTheCoreQueue);
}

TEST(StreamPipelineWorker, TheCoreQueueGoesOnWhileAPassRunsAndItsFrameIsPackedBeforeTheNextPass) {
    PipelineHarness h({}, true);
    h.begin();
    h.capture(std::nullopt);
    EXPECT_TRUE(h.pipeline->isEncoding());
    // Nothing has been encoded at this point; the pass sits in the worker's queue until the test
    // runs it.
    EXPECT_TRUE(h.encoder->calls.empty());
    EXPECT_TRUE(h.frames().empty());

    // Acknowledgements, statistics and newer pictures are all taken meanwhile; the pictures wait.
    h.pipeline->frameAcknowledged(9999);
    h.pipeline->updateStats();
    h.capture(std::vector<Rect>{{0, 0, 1, 1}});
    EXPECT_EQ(h.worker.pendingCount(), 1U) << "one pass at a time";

    h.worker.runDue();
    EXPECT_EQ(h.worker.pendingCount(), 0U) << "and no pass starts before its frame is packed";
    h.core.runDue();
    EXPECT_TRUE(h.frames().empty()) << "the frame is packed on the worker, not on the core queue";
    EXPECT_EQ(h.worker.pendingCount(), 1U) << "its packing, and still no next pass";
    EXPECT_TRUE(h.pipeline->isEncoding()) << "a frame being packed is in flight";

    // The core queue goes on while the frame is packed too.
    h.pipeline->frameAcknowledged(9998);
    h.pipeline->updateStats();
    h.capture(std::vector<Rect>{{64, 0, 1, 1}});
    EXPECT_EQ(h.worker.pendingCount(), 1U);

    h.worker.runDue();
    EXPECT_TRUE(h.frames().empty()) << "the packed frame is sent from the core queue";
    EXPECT_EQ(h.worker.pendingCount(), 0U);
    // One run of the core queue both sends the packed frame and hands off the next pass. That pass
    // covers tile 0, marked during the first pass, and tile 1, marked during the packing, so marks
    // from both stages must survive.
    h.core.runDue();
    ASSERT_EQ(h.frames().size(), 1U);
    EXPECT_EQ(h.frames()[0].tiles.size(), 510U);
    EXPECT_TRUE(h.pipeline->isEncoding()) << "the newest picture went to the worker once packed";

    h.finishPass();
    ASSERT_EQ(h.frames().size(), 2U);
    EXPECT_EQ(h.encoder->calls.size(), 2U) << "the waiting pictures are one pass over the newest";
    EXPECT_EQ(h.frames()[1].tiles, (Tiles{0, 1}));
    EXPECT_EQ(h.frames()[1].id, h.frames()[0].id + 1);
    EXPECT_FALSE(h.pipeline->isEncoding());
}

TEST(StreamPipelineWorker, NoRefineIsPackedWhileAPassIsUnderWay) {
    PipelineHarness h(StreamPipeline::Settings{0.4, 3, true}, true);
    h.pipeline->setViewerWantsStudio(true);
    h.begin(256, 128);
    // The same picture object is handed over twice, so the second pass has nothing to send and no
    // frame id is used.
    const auto still = h.picture(256, 128);
    h.pipeline->frameCaptured(still, std::nullopt, false);
    drain(h);
    ASSERT_EQ(h.frames().size(), 1U);
    h.pipeline->frameAcknowledged(h.frames()[0].id);

    // The same picture again: a pass that finds nothing, under way while the tiles settle.
    h.pipeline->frameCaptured(still, std::vector<Rect>{}, false);
    ASSERT_TRUE(h.pipeline->isEncoding());
    // All tiles settle within this 0.5 s, so the wake-up comes at a time when no refine may go.
    // The end of the pass has to look for refines again; no time passes afterwards that could
    // bring another wake-up.
    h.core.advance(0.5);
    EXPECT_TRUE(h.refines().empty());
    EXPECT_FALSE(h.pipeline->hasRefineInFlight());

    h.finishPass();
    ASSERT_EQ(h.refines().size(), 1U) << "the refine goes once the pass has ended";
    EXPECT_EQ(h.refines()[0].tiles, (Tiles{0, 1, 2}));
    EXPECT_EQ(h.frames().size(), 1U);
}

TEST(StreamPipelineWorker, NoRefineIsPackedWhileAFrameIsPacked) {
    PipelineHarness h(StreamPipeline::Settings{0.4, 3, true}, true);
    h.pipeline->setViewerWantsStudio(true);
    h.begin(256, 128);
    h.capture(std::nullopt);
    drain(h);
    ASSERT_EQ(h.frames().size(), 1U);
    h.pipeline->frameAcknowledged(h.frames()[0].id);

    // One tile changes, and every tile settles while its frame is packed.
    h.capture(std::vector<Rect>{{0, 0, 1, 1}});
    ASSERT_NO_FATAL_FAILURE(reach(h, Stage::packing));
    // Tile 0 counts as changed from its hand-off, so after 0.5 s it has settled too and belongs to
    // the first refine. The refine's id follows directly on the frame's, which shows that the
    // refine held back here used up no id.
    h.core.advance(0.5);
    EXPECT_TRUE(h.refines().empty());
    EXPECT_FALSE(h.pipeline->hasRefineInFlight());

    h.finishPass();
    ASSERT_EQ(h.frames().size(), 2U);
    EXPECT_EQ(h.frames()[1].tiles, Tiles{0});
    h.pipeline->frameAcknowledged(h.frames()[1].id);
    ASSERT_EQ(h.refines().size(), 1U) << "the refine goes once the frame is acknowledged";
    EXPECT_EQ(h.refines()[0].tiles, (Tiles{0, 1, 2}));
    EXPECT_EQ(h.refines()[0].id, h.frames()[1].id + 1);
}

struct ChangeCase {
    const char* name;
    bool studio;
    // Applied while the pass or the packing is under way; `observe` then reads the encoder,
    // expecting `before` until the work ends and `after` once it has.
    std::function<void(StreamPipeline&)> change;
    std::function<int(const test::FakeFrameEncoder&)> observe;
    int before;
    int after;
};

TEST(StreamPipelineWorker, EncoderChangesWaitForThePassToEnd) {
    const auto configures = [](const test::FakeFrameEncoder& e) { return e.configures; };
    const auto studio = [](const test::FakeFrameEncoder& e) { return e.studio() ? 1 : 0; };
    const std::vector<ChangeCase> cases = {
        {"Studio on", false,
         [](StreamPipeline& p) {
             p.setViewerWantsStudio(true);
             p.setStudioEnabled(true);
         },
         studio, 0, 1},
        {"Studio off", true, [](StreamPipeline& p) { p.setStudioEnabled(false); }, studio, 1, 0},
        {"new size", false,
         [](StreamPipeline& p) { p.beginStreaming(77, 1280, 720, true, StreamColour::displayP3); },
         configures, 1, 2},
        {"new display of the same size", false,
         [](StreamPipeline& p) { p.beginStreaming(77, 1920, 1080, true, StreamColour::displayP3); },
         configures, 1, 2},
    };
    for (const Stage stage : {Stage::pass, Stage::packing}) {
        for (const ChangeCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + nameOf(stage));
            PipelineHarness h({}, true);
            h.pipeline->setViewerWantsStudio(c.studio);
            ASSERT_NO_FATAL_FAILURE(settleAside(h));
            h.capture(std::vector<Rect>{{0, 0, 1, 1}});
            ASSERT_NO_FATAL_FAILURE(reach(h, stage));
            c.change(*h.pipeline);
            // Gives the core queue a chance to apply the change too early. The worker may be using
            // the encoder during a pass, so the change has to stay pending.
            h.core.runDue();
            EXPECT_EQ(c.observe(*h.encoder), c.before);
            EXPECT_FALSE(h.encoder->forced()) << "nothing touched the encoder";
            h.finishPass();
            EXPECT_EQ(c.observe(*h.encoder), c.after);
            // One call is from settleAside() and one is the pass under way. The change may call
            // for another pass, but none has run yet.
            EXPECT_EQ(h.encoder->calls.size(), 2U);
            EXPECT_FALSE(h.encoder->calls.back().forced) << "the pass ran as handed off";
        }
    }
}

struct StaleCase {
    const char* name;
    std::function<void(PipelineHarness&)> change;  // while the pass is under way
    std::function<void(PipelineHarness&)> restart; // once it has ended
    // For 1920 x 1080 that is 30 * 17 = 510. For 1280 x 720 it is 20 * 12 = 240, since 720 / 64 =
    // 11.25 rounds up to 12 rows.
    std::size_t tiles;                             // in the next stream's first frame
};

TEST(StreamPipelineWorker, AResultForAStreamOrViewerThatIsGoneIsDropped) {
    const std::vector<StaleCase> cases = {
        {"new viewer",
         [](PipelineHarness& h) {
             h.pipeline->resetInFlight();
             h.target->streamToken = 78;
             h.pipeline->beginStreaming(78, 1920, 1080, true, StreamColour::displayP3);
         },
         [](PipelineHarness& h) { h.capture(std::vector<Rect>{}); }, 510},
        {"new size",
         [](PipelineHarness& h) { h.pipeline->beginStreaming(77, 1280, 720, true, StreamColour::displayP3); },
         [](PipelineHarness& h) { h.capture(std::vector<Rect>{}); }, 240},
        {"viewer gone", [](PipelineHarness& h) { h.pipeline->resetInFlight(); },
         [](PipelineHarness& h) {
             h.pipeline->beginStreaming(77, 1920, 1080, false, StreamColour::displayP3);
         },
         510},
    };
    for (const Stage stage : {Stage::pass, Stage::packing}) {
        for (const StaleCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + nameOf(stage));
            PipelineHarness h({}, true);
            ASSERT_NO_FATAL_FAILURE(settleAside(h));
            const std::uint32_t lastSentId = h.frames().back().id;
            h.capture(std::vector<Rect>{{0, 0, 1, 1}});
            ASSERT_NO_FATAL_FAILURE(reach(h, stage));
            // Counted before the change, so that a config sent by the change itself is among the
            // messages examined below.
            const std::size_t before = h.target->sent.size();
            c.change(h);
            h.finishPass();
            ASSERT_EQ(h.encoder->calls.size(), 2U) << "the stale pass ran";
            EXPECT_FALSE(h.pipeline->isEncoding());
            // Two cases began the new stream during the pass and now need a picture; the empty
            // dirty list must not stop it from being a full frame. The "viewer gone" case begins
            // streaming only now and sends the kept picture.
            c.restart(h);
            drain(h);
            const std::vector<test::FakeTarget::Sent> after(
                h.target->sent.begin() + static_cast<long>(before), h.target->sent.end());
            ASSERT_GE(after.size(), 2U);
            EXPECT_EQ(after[0].type, MessageType::config);
            EXPECT_EQ(after[1].type, MessageType::frame) << "and nothing of the stale pass before it";
            EXPECT_EQ(after[1].tiles.size(), c.tiles);
            // At the packing stage the dropped frame had already been given this id, as reach()
            // checked. The pipeline must take the id back, or the viewer would see a gap.
            EXPECT_EQ(after[1].id, lastSentId + 1) << "no id is lost to the dropped frame";
            EXPECT_TRUE(h.encoder->calls.back().forced);
        }
    }
}

TEST(StreamPipelineWorker, TilesMarkedDuringAPassStayMarkedForTheNext) {
    PipelineHarness h({}, true);
    ASSERT_NO_FATAL_FAILURE(settleAside(h));
    h.capture(std::vector<Rect>{{0, 0, 1, 1}});
    // Tile 5 is marked after the first pass took its candidates. The marks must be cleared at the
    // hand-off and not when the pass ends, or this change would be lost.
    h.capture(std::vector<Rect>{{5 * 64, 0, 1, 1}});
    h.finishPass();
    EXPECT_EQ(h.encoder->calls[1].candidates, Tiles{0});
    ASSERT_EQ(h.encoder->calls.size(), 2U);
    h.finishPass();
    ASSERT_EQ(h.encoder->calls.size(), 3U);
    EXPECT_EQ(h.encoder->calls[2].candidates, Tiles{5});
    ASSERT_EQ(h.frames().size(), 3U);
    EXPECT_EQ(h.frames()[2].tiles, Tiles{5});
}

TEST(StreamPipelineWorker, TheFullPassEverySecondCountsFromTheHandOff) {
    PipelineHarness h({}, true);
    h.begin();
    h.capture(std::nullopt);
    h.clock.advance(0.95); // a slow full pass
    h.finishPass();
    h.pipeline->frameAcknowledged(h.frames().back().id);
    // The capture below comes 1.05 s after the hand-off but 0.1 s after the pass ended, so a full
    // pass is due only if the time is taken at the hand-off.
    h.clock.advance(0.1);
    h.capture(std::vector<Rect>{{0, 0, 1, 1}});
    h.finishPass();
    ASSERT_EQ(h.encoder->calls.size(), 2U);
    EXPECT_FALSE(h.encoder->calls.back().candidates.has_value()) << "a second since the last full pass began";
}

TEST(StreamPipelineWorker, TilesSettleFromTheHandOff) {
    PipelineHarness h(StreamPipeline::Settings{0.4, 3, true}, true);
    h.pipeline->setViewerWantsStudio(true);
    h.begin(256, 128);
    h.capture(std::nullopt);
    h.clock.advance(0.3); // a slow pass
    h.finishPass();
    ASSERT_EQ(h.frames().size(), 1U);
    h.pipeline->frameAcknowledged(h.frames()[0].id);
    // 0.3 + 0.15 = 0.45 s since the hand-off, past the 0.4 s limit; counted from the end of the
    // pass it would be 0.15 s and no refine would go.
    h.core.advance(0.15);
    EXPECT_EQ(h.refines().size(), 1U) << "settled 0.4 s after the hand-off, not after the pass ended";
}

TEST(StreamPipelineWorker, APassNotStartedWhenThePipelineEndsNeverRuns) {
    PipelineHarness h({}, true);
    h.begin();
    h.capture(std::nullopt);
    h.main.runDue();
    // The handed-off pass is still in the worker's queue when the pipeline goes. Running the
    // worker afterwards must neither encode nor touch the destroyed pipeline.
    h.pipeline.reset();
    h.worker.runDue();
    h.core.runDue();
    EXPECT_TRUE(h.encoder->calls.empty());
    EXPECT_TRUE(h.frames().empty());
}

// Where work waits until the test lets it go, with what happened in the order it happened.
class Gate {
public:
    // Called by the held work: says it has arrived and waits to be let go.
    void hold() {
        std::unique_lock guard(lock_);
        // Both flags stay set once set. A test that waits after the work has arrived returns at
        // once, and after release() later calls of hold() pass straight through, so one release is
        // enough for work that calls hold() several times.
        entered_ = true;
        changed_.notify_all();
        changed_.wait(guard, [this] { return released_; });
    }

    void waitForArrival() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return entered_; });
    }
    void release() {
        const std::lock_guard guard(lock_);
        released_ = true;
        changed_.notify_all();
    }
    void note(const char* event) {
        const std::lock_guard guard(lock_);
        events_.push_back(event);
    }
    std::vector<std::string> events() {
        // Returns a copy made under the lock, since other threads may still be noting events.
        const std::lock_guard guard(lock_);
        return events_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
    std::vector<std::string> events_;
};

// The stand-in encoder, holding each pass until the test lets it go.
class HeldEncoder final : public FrameEncoder {
public:
    explicit HeldEncoder(std::shared_ptr<test::FakeFrameEncoder> inner) : inner_(std::move(inner)) {}

    int width() const override { return inner_->width(); }
    int height() const override { return inner_->height(); }
    int tilesX() const override { return inner_->tilesX(); }
    int tilesY() const override { return inner_->tilesY(); }
    void configure(int width, int height) override { inner_->configure(width, height); }
    void forceFull() override { inner_->forceFull(); }
    bool studio() const override { return inner_->studio(); }
    void enableStudio() override { inner_->enableStudio(); }
    void disableStudio() override { inner_->disableStudio(); }
    bool hasPixels() const override { return inner_->hasPixels(); }
    std::shared_ptr<const TileSource> exactTiles() const override { return inner_->exactTiles(); }

    Result encode(const PictureView& picture,
                  std::optional<std::span<const std::uint32_t>> candidates) override {
        // Runs on the worker's thread before the real encode. The note follows the encode, so
        // "pass ended" in the list means that the encoder was no longer in use.
        gate.hold();
        Result result = inner_->encode(picture, candidates);
        gate.note("pass ended");
        return result;
    }

    Gate gate;

private:
    std::shared_ptr<test::FakeFrameEncoder> inner_;
};

// The packer's loops, each held until the test lets them go.
class HeldLoops final : public ParallelFor {
public:
    void run(std::size_t count, const std::function<void(std::size_t index)>& body) override {
        // Holds the thread that does the packing. The indices then run one after another on that
        // same thread, and each call adds one "loop ran".
        gate.hold();
        for (std::size_t i = 0; i < count; ++i) {
            body(i);
        }
        gate.note("loop ran");
    }
    int threadCount() const override { return 1; }

    Gate gate;
};

// A pipeline whose passes run on a worker thread of their own, for ending it while work is under way.
struct EndingRig {
    // `loops` is taken by reference and used by the packer, so the tests declare it before the rig
    // and it outlives the pipeline.
    EndingRig(std::shared_ptr<FrameEncoder> encoder, ParallelFor& loops) {
        StreamPipeline::Parts parts;
        parts.core = &core;
        parts.main = &main;
        parts.clock = &clock;
        parts.encoder = std::move(encoder);
        parts.packer = std::make_shared<FramePacker>(loops);
        parts.target = target;
        parts.encodeWorker = &worker;
        pipeline = StreamPipeline::make(parts, {});
    }

    // Streams and hands one captured frame to the worker.
    void captureAFrame() {
        pipeline->beginStreaming(77, 128, 64, true, StreamColour::displayP3);
        // The buffer points into `picture` and does not own the pixels, which is why the rig keeps
        // them. A row is 128 * 4 = 512 bytes.
        pipeline->frameCaptured(
            std::make_shared<const PixelBuffer>(PixelBuffer{128, 64, 512, picture.data()}), std::nullopt,
            false);
        main.runDue();
    }

    // Ends the pipeline on a thread of its own while `gate` holds the work, then lets the work go; the
    // gate notes "pipeline gone" once the ending has returned.
    void endWhileHeld(Gate& gate) {
        // reset() blocks until the held work has finished, and the work waits for the release.
        // Both on one thread would never end, so the ending gets its own. The join makes sure that
        // "pipeline gone" is noted before the events are read.
        std::thread ending([&] {
            pipeline.reset();
            gate.note("pipeline gone");
        });
        // Give the ending a moment to reach the held work; the order noted holds however long it takes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.release();
        ending.join();
    }

    VirtualClock clock{500};
    ManualQueue core{clock};
    ManualQueue main{clock};
    SerialQueue worker{"test.encode"};
    std::shared_ptr<test::FakeTarget> target = std::make_shared<test::FakeTarget>();
    std::vector<std::uint8_t> picture = std::vector<std::uint8_t>(std::size_t{128} * 64 * 4, 9);
    // Declared last and so destroyed first, while the queues, the clock and the pixels it points
    // to still exist. The clock comes first because the queues are built on it.
    std::shared_ptr<StreamPipeline> pipeline;
};

TEST(StreamPipelineWorker, ThePipelineEndsOnlyAfterARunningPass) {
    ThreadPool pool(2);
    auto held = std::make_shared<HeldEncoder>(std::make_shared<test::FakeFrameEncoder>());
    EndingRig rig(held, pool);
    rig.captureAFrame();
    // Without this wait the pass might not have started when the pipeline ends, and a pass not
    // started is never run.
    held->gate.waitForArrival();

    rig.endWhileHeld(held->gate);
    EXPECT_EQ(held->gate.events(), (std::vector<std::string>{"pass ended", "pipeline gone"}));
    // A result the pass left on the core queue finds no pipeline any more, so the config stays the
    // only message.
    rig.core.runDue();
    EXPECT_EQ(rig.target->types(), std::vector<MessageType>{MessageType::config});
}

TEST(StreamPipelineWorker, ThePipelineEndsOnlyAfterAFrameBeingPackedAndSendsNothingOfIt) {
    HeldLoops loops;
    EndingRig rig(std::make_shared<test::FakeFrameEncoder>(), loops);
    rig.captureAFrame();
    // The pass's result comes back from the worker's thread.
    for (int i = 0; i < 10000 && rig.core.pendingCount() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(rig.core.runDue(), 1U);
    loops.gate.waitForArrival();

    rig.endWhileHeld(loops.gate);
    const auto events = loops.gate.events();
    // Packing may run more than one loop, so just the ends of the list are fixed: the held loop
    // ran first, and no loop ran after the pipeline was gone.
    ASSERT_GE(events.size(), 2U);
    EXPECT_EQ(events.front(), "loop ran");
    EXPECT_EQ(events.back(), "pipeline gone");
    rig.core.runDue();
    EXPECT_EQ(rig.target->types(), std::vector<MessageType>{MessageType::config});
}

} // namespace
} // namespace kestrova
