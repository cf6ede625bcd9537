/*
 * Drives StreamingSwitch with a fake wake lock and a fake pointer that count calls, and records
 * what it last reported for the status page and the overlay. The first argument of set says
 * whether a picture is streaming, the second whether statistics are wanted. The tests repeat calls
 * on purpose, because the lock and the pointer have to be taken and given back once per stream,
 * not once per call.
 */
#include "viewer/app/StreamingSwitch.h"

#include "tests/fakes/FakeDisplayWakeLock.h"
#include "tests/fakes/FakePointerVisibility.h"

#include <optional>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

struct Harness {
    // The callbacks capture this, so a Harness must stay where it was built and not be copied or
    // moved.
    explicit Harness(bool windowed) : streaming(wakeLock, pointer, windowed) {
        streaming.onStatusVisible = [this](bool visible) { statusVisible = visible; };
        streaming.onOverlayVisible = [this](bool visible) { overlayVisible = visible; };
    }

    // The fakes stand before the switch because members are built in this order and the switch is
    // constructed from them.
    test::FakeDisplayWakeLock wakeLock;
    test::FakePointerVisibility pointer;
    StreamingSwitch streaming;
    // Empty until the first callback, so a test can tell a reported false from no report.
    std::optional<bool> statusVisible;
    std::optional<bool> overlayVisible;
};

TEST(StreamingSwitchTest, FullScreenTakesTheWakeLockAndHidesThePointerOnceAndGivesBothBackOnce) {
    Harness h(false);
    h.streaming.set(true, false);
    h.streaming.set(true, false); // a second stream configuration on the same stream
    EXPECT_EQ(h.wakeLock.acquired, 1);
    EXPECT_EQ(h.pointer.hidden, 1);
    EXPECT_EQ(h.statusVisible, false);
    EXPECT_EQ(h.overlayVisible, false);

    h.streaming.set(false, false);
    h.streaming.set(false, false); // stopped, then disconnected
    EXPECT_EQ(h.wakeLock.released, 1);
    EXPECT_EQ(h.pointer.shown, 1);
    EXPECT_FALSE(h.wakeLock.held);
    EXPECT_EQ(h.statusVisible, true);
}

TEST(StreamingSwitchTest, WindowedNeverHidesThePointer) {
    Harness h(true);
    h.streaming.set(true, true);
    h.streaming.set(false, true);
    h.streaming.set(true, true);
    // Windowed mode leaves the pointer alone in both directions: it is not shown again either, as
    // it was not hidden.
    EXPECT_EQ(h.pointer.hidden, 0);
    EXPECT_EQ(h.pointer.shown, 0);
    EXPECT_EQ(h.wakeLock.acquired, 2);
    // Two starts with one stop between them: the second stream still holds its lock when the test
    // ends.
    EXPECT_EQ(h.wakeLock.released, 1);
    EXPECT_EQ(h.overlayVisible, true);
}

TEST(StreamingSwitchTest, ARefusedWakeLockIsTriedAgainAtTheNextStartAndNeverReleased) {
    Harness h(false);
    h.wakeLock.refuse = true;
    h.streaming.set(true, false);
    EXPECT_FALSE(h.streaming.holdsWakeLock());
    h.wakeLock.refuse = false;
    h.streaming.set(true, false);
    // The fake counts attempts, so the refused one is included: one refused plus one granted makes
    // 2.
    EXPECT_EQ(h.wakeLock.acquired, 2);
    EXPECT_TRUE(h.streaming.holdsWakeLock());
    h.streaming.set(false, false);
    // One release, matching the one attempt that was granted.
    EXPECT_EQ(h.wakeLock.released, 1);
}

TEST(StreamingSwitchTest, StatisticsSwitchedOnWithoutAPictureWaitForTheNextStream) {
    Harness h(false);
    h.streaming.statsWanted(true);
    // The wish is remembered, but the overlay is reported hidden while no picture is streaming.
    EXPECT_EQ(h.overlayVisible, false);
    h.streaming.set(true, true);
    EXPECT_EQ(h.overlayVisible, true);
    h.streaming.statsWanted(false);
    EXPECT_EQ(h.overlayVisible, false);
    h.streaming.set(false, false);
    EXPECT_EQ(h.overlayVisible, false);
}

} // namespace
} // namespace kestrova
