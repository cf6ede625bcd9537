/*
 * Drives ScreenCapture from start to failure or stop with a fake backend, a hand-run queue and a
 * virtual clock, so nothing waits for real time. start() asks the backend for its displays, the
 * answer hops through the queue and a stream is made. Samples then go straight to onFrame, while
 * errors and the first-frame notice wait for the queue, which is why tests run it between an event
 * and its check. Harness holds these parts and records what the callbacks deliver. A second start,
 * a stop or a failure ends the stream, and its late callbacks must then have no effect.
 */
#include "host/capture/ScreenCapture.h"

#include "tests/fakes/FakeCaptureBackend.h"
#include "tests/fakes/ManualQueue.h"
#include "tests/fakes/VirtualClock.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

constexpr std::uint32_t displayA = 7;
constexpr std::uint32_t displayB = 9;

CaptureSample complete(std::optional<std::vector<Rect>> dirty = std::vector<Rect>{{0, 0, 64, 64}}) {
    static const PixelBuffer picture{64, 64, 256, nullptr};
    CaptureSample sample;
    sample.status = CaptureSample::FrameStatus::complete;
    // The picture is static, so the deleter does nothing; the default one would delete memory that
    // never came from new.
    sample.image = std::shared_ptr<const PixelBuffer>(&picture, [](const PixelBuffer*) {});
    sample.dirtyRects = std::move(dirty);
    return sample;
}

CaptureSample idle() {
    CaptureSample sample;
    sample.status = CaptureSample::FrameStatus::idle;
    return sample;
}

// The capture under test with everything it talks to.
struct Harness {
    Harness() : queue(clock) {
        backend->displays =
            std::vector<CaptureDisplay>{{displayA, {0, 0, 1440, 900}}, {displayB, {1440, 0, 800, 600}}};
        capture = ScreenCapture::make(backend, queue, clock);
        // The callbacks hold this, so a Harness must stay where it was built for as long as they
        // can run.
        capture->onError = [this](const std::string& text) { errors.push_back(text); };
        capture->onFirstFrame = [this] { ++firstFrames; };
        capture->onFrame = [this](std::shared_ptr<const PixelBuffer> picture,
                                  const std::optional<std::vector<Rect>>& dirty, bool native) {
            frames.push_back({std::move(picture), dirty, native});
        };
    }

    // Starts on display A and lets the lookup hop to the main queue.
    test::FakeStreamRecord& startStreaming(bool native = false) {
        capture->start(displayA, 2880, 1800, std::nullopt, native);
        // Without this the lookup's answer would still be queued and there would be no stream to
        // return.
        queue.runDue();
        EXPECT_FALSE(backend->streams.empty());
        // Tests go on using this reference after the stream is replaced or stopped, to send late
        // callbacks; the backend's list keeps the record.
        return *backend->streams.back();
    }

    struct Frame {
        std::shared_ptr<const PixelBuffer> picture;
        std::optional<std::vector<Rect>> dirty;
        bool native;
    };

    // Must stay declared before queue, which is built from it: members are initialised in the
    // order of their declaration.
    VirtualClock clock{100};
    ManualQueue queue;
    std::shared_ptr<test::FakeCaptureBackend> backend = std::make_shared<test::FakeCaptureBackend>();
    std::shared_ptr<ScreenCapture> capture;
    std::vector<std::string> errors;
    std::vector<Frame> frames;
    int firstFrames = 0;
};

class ScreenCaptureTest : public ::testing::Test, public Harness {};

TEST_F(ScreenCaptureTest, StartsAStreamOfTheDisplayAsConfigured) {
    const Rect destination{256, 0, 4608, 2880};
    capture->start(displayB, 5120, 2880, destination, false);
    EXPECT_TRUE(capture->isCapturing());
    EXPECT_FALSE(capture->isNative());
    EXPECT_TRUE(backend->streams.empty()) << "the lookup's answer hops to the main queue first";
    queue.runDue();

    ASSERT_EQ(backend->streams.size(), 1u);
    const auto& stream = *backend->streams[0];
    EXPECT_EQ(stream.display.displayID, displayB);
    EXPECT_EQ(stream.configuration.width, 5120);
    EXPECT_EQ(stream.configuration.height, 2880);
    EXPECT_EQ(stream.configuration.destination, destination);
    EXPECT_DOUBLE_EQ(stream.configuration.minimumFrameInterval, 1.0 / 60);
    EXPECT_FALSE(stream.configuration.native);
    EXPECT_FALSE(stream.configuration.showsCursor);
    EXPECT_EQ(stream.configuration.queueDepth, 5);
    EXPECT_TRUE(stream.started);
    EXPECT_TRUE(errors.empty());
}

TEST_F(ScreenCaptureTest, ALookupOfAnEarlierStartIsIgnored) {
    backend->holdLookups = true;
    capture->start(displayA, 100, 100, std::nullopt, false);
    capture->start(displayB, 100, 100, std::nullopt, true);
    ASSERT_EQ(backend->heldLookups.size(), 2u);

    // The earlier answer comes first and does list display A, so only its belonging to a replaced
    // start can keep a stream from being made.
    backend->heldLookups[0](backend->displays, std::nullopt);
    queue.runDue();
    EXPECT_TRUE(backend->streams.empty());

    backend->heldLookups[1](backend->displays, std::nullopt);
    queue.runDue();
    ASSERT_EQ(backend->streams.size(), 1u);
    EXPECT_EQ(backend->streams[0]->display.displayID, displayB);
    EXPECT_TRUE(capture->isNative());
}

TEST_F(ScreenCaptureTest, StaleFailuresOfAnEarlierStartAreIgnoredToo) {
    backend->holdLookups = true;
    capture->start(displayA, 100, 100, std::nullopt, false);
    capture->start(displayA, 100, 100, std::nullopt, false);
    backend->heldLookups[0](std::nullopt, std::string("refused"));
    queue.runDue();
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(capture->isCapturing());
}

TEST_F(ScreenCaptureTest, FortyOneLookupsThenTheDisplayNeverBecameCapturable) {
    backend->displays = std::vector<CaptureDisplay>{{displayB, {0, 0, 800, 600}}};
    capture->start(displayA, 100, 100, std::nullopt, false);
    // One lookup at 0 s and a retry every 0.25 s: 40 have run by 9.75 s and the 41st comes at 10
    // s. The steps of 9.99 and 0.02 end on either side of it, which leaves room for rounding.
    queue.advance(9.99);
    EXPECT_TRUE(errors.empty());
    queue.advance(0.02);
    EXPECT_EQ(backend->lookups, 41);
    EXPECT_EQ(errors, std::vector<std::string>{"The display never became capturable"});
    EXPECT_FALSE(capture->isCapturing());
    queue.advance(5);
    EXPECT_EQ(backend->lookups, 41);
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(ScreenCaptureTest, ADisplayThatAppearsDuringTheRetriesIsCaptured) {
    const auto all = backend->displays;
    backend->displays = std::vector<CaptureDisplay>{};
    capture->start(displayA, 100, 100, std::nullopt, false);
    queue.advance(2.5);
    EXPECT_EQ(backend->lookups, 11);
    backend->displays = all;
    queue.advance(0.25);
    ASSERT_EQ(backend->streams.size(), 1u);
    EXPECT_TRUE(errors.empty());
    // Neither content nor error counts as "not listed yet".
    backend->displays = std::nullopt;
    capture->start(displayA, 100, 100, std::nullopt, false);
    queue.advance(1);
    EXPECT_TRUE(errors.empty());
    // 12 from the first start, 5 from the second: one at once and four retries within 1 s.
    EXPECT_EQ(backend->lookups, 12 + 5);
}

struct ErrorCase {
    const char* what;
    // Has to run the queue itself until the failure is reported, because the loop checks the
    // errors straight after it.
    std::function<void(Harness&, test::FakeCaptureBackend&)> cause;
    const char* text;
};

TEST(ScreenCaptureErrors, EveryFailureHasItsText) {
    const std::vector<ErrorCase> cases{
        {"lookup refused",
         [](Harness& t, test::FakeCaptureBackend& b) {
             // No displays together with an error ends the start at once; without an error the
             // lookup would be retried.
             b.displays = std::nullopt;
             b.error = "no display server";
             t.capture->start(displayA, 100, 100, std::nullopt, false);
             t.queue.runDue();
         },
         "Screen capture is not available (no display server)"},
        {"output refused",
         [](Harness& t, test::FakeCaptureBackend& b) {
             b.addOutputError = "no room";
             t.capture->start(displayA, 100, 100, std::nullopt, false);
             t.queue.runDue();
         },
         "Could not capture the display: no room"},
        {"start failed",
         [](Harness& t, test::FakeCaptureBackend& b) {
             t.capture->start(displayA, 100, 100, std::nullopt, false);
             t.queue.runDue();
             b.streams.back()->startCompletion(std::string("busy"));
             t.queue.runDue();
         },
         "Capture failed to start: busy"},
        {"stopped by the service",
         [](Harness& t, test::FakeCaptureBackend& b) {
             t.capture->start(displayA, 100, 100, std::nullopt, false);
             t.queue.runDue();
             // The notice only queues its work, so the runDue() after it is what brings the error
             // out.
             b.streams.back()->onStop("X server connection lost");
             t.queue.runDue();
         },
         "Capture stopped: X server connection lost"},
        {"stalled",
         [](Harness& t, test::FakeCaptureBackend&) {
             t.capture->start(displayA, 100, 100, std::nullopt, false);
             t.queue.runDue();
             // No sample arrives, so the time counts from the start: the tick at 3 s sees exactly
             // 3 s, which is not enough, and the tick at 4 s reports.
             t.queue.advance(4);
         },
         "Capture stalled: nothing from the X server for 4 s"},
        {"never listed",
         [](Harness& t, test::FakeCaptureBackend& b) {
             b.displays = std::vector<CaptureDisplay>{};
             t.capture->start(displayA, 100, 100, std::nullopt, false);
             t.queue.advance(11);
         },
         "The display never became capturable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness fresh;
        c.cause(fresh, *fresh.backend);
        EXPECT_EQ(fresh.errors, std::vector<std::string>{c.text});
        EXPECT_FALSE(fresh.capture->isCapturing());
        // No stream is held after a failure: its samples no longer count and the watchdog is gone.
        for (const auto& stream : fresh.backend->streams) {
            EXPECT_TRUE(stream->destroyed);
        }
        fresh.queue.advance(10);
        EXPECT_EQ(fresh.errors.size(), 1u);
    }
}

TEST_F(ScreenCaptureTest, ServiceNoticesOfAStreamThatWasReplacedAreIgnored) {
    auto& first = startStreaming();
    auto& second = startStreaming();
    // Both callbacks belong to the first stream but come after the second took its place; acted
    // on, they would end a capture that is working.
    first.onStop("gone");
    first.startCompletion(std::string("late failure"));
    queue.runDue();
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(capture->isCapturing());
    EXPECT_FALSE(second.destroyed);
}

TEST_F(ScreenCaptureTest, AStallIsReportedAtTheFirstTickMoreThanThreeSecondsAfterTheLastSample) {
    auto& stream = startStreaming();
    // Counted from the stream's start, the idle sample comes at 0.4 s and the ignored picture at
    // 0.9 s; the later steps end at 3.4 s and 4.4 s. Ticks fall on whole seconds, so the one at 4
    // s is the first with more than 3 s since 0.4 s.
    queue.advance(0.4);
    stream.deliver(idle());
    capture->setIgnoringSamples(true);
    queue.advance(0.5);
    stream.deliver(complete()); // ignored: counts for nothing
    queue.advance(2.5);         // tick at 3 s: 2.6 s since the sample
    EXPECT_TRUE(errors.empty());
    // Read before the stall, because reporting it stops the capture and moves the generation on by
    // one.
    const int generation = capture->generation();
    queue.advance(1); // tick at 4 s: 3.6 s
    EXPECT_EQ(errors, std::vector<std::string>{"Capture stalled: nothing from the X server for 4 s"});
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(capture->generation(), generation + 1);
    EXPECT_EQ(stream.stopRequests, 1);
    EXPECT_TRUE(stream.destroyed);
}

TEST_F(ScreenCaptureTest, IdleSamplesKeepAStillScreenFromCountingAsStalled) {
    auto& stream = startStreaming();
    // 20 s in all, far past the limit. Half seconds are exact in binary, so the tick at 23 s sees
    // exactly 3 s since the last sample.
    for (int i = 0; i < 40; ++i) {
        queue.advance(0.5);
        stream.deliver(idle());
    }
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(firstFrames, 0);
    // Exactly three seconds is not yet a stall; the next tick is.
    queue.advance(3);
    EXPECT_TRUE(errors.empty());
    queue.advance(1);
    EXPECT_EQ(errors, std::vector<std::string>{"Capture stalled: nothing from the X server for 4 s"});
}

TEST_F(ScreenCaptureTest, SamplesOfAReplacedStreamAreDroppedAndKeepNothingAlive) {
    auto& first = startStreaming();
    queue.advance(0.1);
    auto& second = startStreaming();
    // A sample of the first stream that was already on its way when the stream went.
    for (int i = 0; i < 8; ++i) {
        queue.advance(0.5);
        first.deliver(complete(), true);
    }
    queue.runDue();
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(firstFrames, 0);
    // The eight half-second steps bring the second stream to its tick at 4 s without a sample of
    // its own. Had the first stream's samples counted, no stall would be reported.
    EXPECT_EQ(errors, std::vector<std::string>{"Capture stalled: nothing from the X server for 4 s"});
    EXPECT_TRUE(second.destroyed);
}

TEST_F(ScreenCaptureTest, AbsentAndEmptyDirtyListsStayApart) {
    auto& stream = startStreaming(true);
    stream.deliver(complete(std::nullopt));
    stream.deliver(complete(std::vector<Rect>{}));
    stream.deliver(complete(std::vector<Rect>{{1, 2, 3, 4}, {64, 0, 64, 64}}));
    // No runDue() comes before this check: pictures reach onFrame inside deliver().
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].dirty, std::nullopt);
    ASSERT_TRUE(frames[1].dirty);
    EXPECT_TRUE(frames[1].dirty->empty());
    EXPECT_EQ(frames[2].dirty, (std::vector<Rect>{{1, 2, 3, 4}, {64, 0, 64, 64}}));
    for (const auto& frame : frames) {
        EXPECT_TRUE(frame.native);
        EXPECT_NE(frame.picture, nullptr);
    }
}

TEST_F(ScreenCaptureTest, OnlyCompleteScreenPicturesGoOn) {
    auto& stream = startStreaming();
    // Each of the five samples built here is a complete one with a single property spoilt, so each
    // stands for one reason to refuse it.
    CaptureSample audio = complete();
    audio.type = CaptureSample::Type::audio;
    CaptureSample invalid = complete();
    invalid.valid = false;
    CaptureSample noStatus = complete();
    noStatus.status = std::nullopt;
    CaptureSample blank = complete();
    blank.status = CaptureSample::FrameStatus::blank;
    CaptureSample noImage = complete();
    noImage.image = nullptr;
    for (const auto& sample : {audio, invalid, noStatus, blank, noImage, idle()}) {
        // Six steps of 0.9 s make 5.4 s; had none of the samples counted as a sign of life, the
        // tick at 4 s would have reported a stall.
        queue.advance(0.9);
        stream.deliver(sample);
    }
    queue.runDue();
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(firstFrames, 0);
    // Each of them was a sign of life all the same.
    EXPECT_TRUE(errors.empty());
}

TEST_F(ScreenCaptureTest, TheFirstPictureOfEachStreamIsAnnouncedOnce) {
    auto& first = startStreaming();
    first.deliver(idle());
    first.deliver(complete());
    first.deliver(complete());
    EXPECT_EQ(firstFrames, 0) << "announced on the main queue";
    queue.runDue();
    EXPECT_EQ(firstFrames, 1);
    first.deliver(complete());
    queue.runDue();
    EXPECT_EQ(firstFrames, 1);

    auto& second = startStreaming();
    second.deliver(complete());
    queue.runDue();
    EXPECT_EQ(firstFrames, 2);
    // Three pictures of the first stream and one of the second; the idle sample added none.
    EXPECT_EQ(frames.size(), 4u);
}

TEST_F(ScreenCaptureTest, NothingHappensAfterStop) {
    auto& stream = startStreaming();
    stream.deliver(complete()); // its announcement is still queued
    // Falls between the picture and its queued announcement: the frame is already recorded, but
    // the announcement must come to nothing, hence one frame and no first-frame call below.
    capture->stop();
    EXPECT_FALSE(capture->isCapturing());
    EXPECT_EQ(stream.stopRequests, 1);
    EXPECT_TRUE(stream.destroyed);

    stream.deliver(complete(), true);
    stream.onStop("gone");
    stream.startCompletion(std::string("failed"));
    // Long enough for the ten seconds of lookup retries and for many watchdog ticks, had any been
    // left running.
    queue.advance(30);
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_EQ(firstFrames, 0);
    EXPECT_TRUE(errors.empty());

    // A lookup still out when stop() came finds nothing to do.
    backend->holdLookups = true;
    capture->start(displayA, 100, 100, std::nullopt, false);
    capture->stop();
    backend->heldLookups.back()(backend->displays, std::nullopt);
    queue.advance(30);
    EXPECT_EQ(backend->streams.size(), 1u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(ScreenCaptureTest, TheCaptureMayGoWhileWorkForItIsQueued) {
    auto& stream = startStreaming();
    stream.deliver(complete());
    stream.onStop("gone");
    // This has to drop the last reference: if a queued task owned the capture as well, the stream
    // would not be destroyed here. The tasks then run without a capture and must do nothing.
    capture.reset();
    EXPECT_TRUE(stream.destroyed);
    queue.advance(10);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(firstFrames, 0);
}

} // namespace
} // namespace kestrova
