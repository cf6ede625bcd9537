/*
 * Exercises DisplayManager through DisplayHarness: making and reusing the virtual display,
 * mirroring a physical one, restarting capture after failures, and following changes to the
 * desktop. Viewers arrive through connect(), while failures and recoveries are reported by calling
 * captureFailed() and captureRunning() directly. Results are read from the fakes' records and from
 * the log, so the exact wording of log lines is part of what is tested. Time moves only when a
 * test advances it, which lets the limits of 10, 30 and 60 seconds be checked on both sides.
 */
#include "tests/host/controller/DisplayHarness.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::DisplayHarness;

// The trailing "in " leaves out the lines "Restarting capture" and "Restarting capture on a new
// virtual display", which are logged when a restart happens and not when it is scheduled.
std::vector<std::string> delays(const DisplayHarness& h) {
    return h.linesStartingWith("Restarting capture in ");
}

// Follows one hello through to its effects: the display plan, the capture stream, the pointer
// target, and the start of the session.
TEST(DisplayManagerTest, AViewerGetsAVirtualDisplayOfItsSizeAndCaptureOfIt) {
    DisplayHarness h;
    h.connect(DisplayHarness::hello(1920, 1080, 1));

    ASSERT_NE(h.manager->display(), nullptr);
    const std::uint32_t id = h.manager->display()->displayID();
    EXPECT_TRUE(h.logged("Viewer \"iMac\" connected: 1920x1080 @1x, build 42, features 0"));
    ASSERT_EQ(h.virtualDisplays.record->plans.size(), 1u);
    EXPECT_EQ(h.virtualDisplays.record->plans[0].pixelWidth, 1920);
    ASSERT_TRUE(h.capturing());
    EXPECT_EQ(h.stream()->display.displayID, id);
    EXPECT_EQ(h.stream()->configuration.width, 1920);
    // A virtual display already has the viewer's size, so the picture needs no placing inside the
    // stream. The mirroring tests expect a destination here.
    EXPECT_FALSE(h.stream()->configuration.destination);
    EXPECT_FALSE(h.stream()->configuration.native);
    ASSERT_TRUE(h.tracker->target);
    // The rectangle is in stream coordinates and so starts at 0, although the display itself
    // stands at x = 2560 on the desktop.
    EXPECT_EQ(*h.tracker->target, (CursorTracker::Target{id, {0, 0, 1920, 1080}}));
    ASSERT_EQ(h.session->begins.size(), 1u);
    const auto& begin = h.session->begins[0];
    // 7 is the session fake's token when a test sets no other.
    EXPECT_EQ(begin.token, 7u);
    EXPECT_EQ(begin.width, 1920);
    EXPECT_TRUE(begin.newDisplay);
    EXPECT_EQ(begin.colour, StreamColour::displayP3);
    EXPECT_EQ(h.session->mirroredNames.back(), std::nullopt);
}

// Failures in a row, each with how long capture had run before it (absent: it never ran), and the delay
// the log gives for it.
TEST(DisplayManagerTest, RestartsCaptureWithAGrowingDelay) {
    struct Case {
        // The delay doubles from 1 s and is held at 30, so 16 is followed by 30 and not 32.
        // Capture that ran for at least 10 s starts the count again: with two failures and then a
        // run of 15 s, the delays are 1, 2, 1. A run of 9 s leaves the count going.
        const char* name;
        std::vector<std::optional<double>> ranFor;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"seven in a row",
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         {"1", "2", "4", "8", "16", "30", "30"}},
        {"third within 10 s of running", {2.0, 3.0, 9.0}, {"1", "2", "4"}},
        {"after 15 s of running", {std::nullopt, std::nullopt, 15.0}, {"1", "2", "1"}},
        {"after exactly 10 s", {std::nullopt, 10.0}, {"1", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayHarness h;
        h.connect(DisplayHarness::hello());
        for (const auto& ran : c.ranFor) {
            if (ran) {
                h.manager->captureRunning();
                // Moves the clock alone. The harness's advance() would also run the queues, and
                // with them the restart still pending from the failure before.
                h.clock.advance(*ran);
            }
            h.manager->captureFailed("Capture stopped: test");
        }
        std::vector<std::string> expected;
        for (const std::string& seconds : c.expected) {
            expected.push_back("Restarting capture in " + seconds + " s");
        }
        EXPECT_EQ(delays(h), expected);
    }
}

// The limit must hold however long the row gets, so repeated doubling may not overflow or wrap
// round to a short delay.
TEST(DisplayManagerTest, AHundredFailuresStillWaitThirtySeconds) {
    DisplayHarness h;
    h.connect(DisplayHarness::hello());
    for (int i = 0; i < 100; ++i) {
        h.manager->captureFailed("Capture stopped: test");
    }
    // Runs what is due now without moving the clock. Reports still queued reach the session, while
    // the restarts, at least a second away, do not fire.
    h.run();
    EXPECT_EQ(delays(h).back(), "Restarting capture in 30 s");
    EXPECT_GE(h.manager->captureFailures(), 100);
    EXPECT_EQ(h.session->reports.size(), 100u);
}

// A missing permission is not a capture fault, so it leaves the failure count at 0 and has its own
// fixed wait. The delay therefore does not grow however long the user takes to grant it.
TEST(DisplayManagerTest, WithoutPermissionRetriesEveryThirtySecondsAndKeepsNoCount) {
    DisplayHarness h;
    h.connect(DisplayHarness::hello());
    // Withdrawn only after connecting, so a session and a stream exist when the failures come.
    h.permission.isGranted = false;
    for (int i = 0; i < 3; ++i) {
        h.manager->captureFailed("Capture stopped: test");
        EXPECT_EQ(h.manager->captureFailures(), 0);
    }
    EXPECT_TRUE(delays(h).empty());
    EXPECT_EQ(h.linesStartingWith("Waiting for Screen Recording permission; checking again in 30 s").size(),
              3u);
    const std::size_t streams = h.backend->streams.size();
    // Just short of the 30 s, then 0.1 s past it. Permission is still missing at that point, and
    // the retry goes ahead all the same.
    h.advance(29.9);
    EXPECT_EQ(h.backend->streams.size(), streams);
    h.advance(0.2);
    EXPECT_TRUE(h.logged("Restarting capture"));
    EXPECT_GT(h.backend->streams.size(), streams);
}

// Capture may report that it is running many times, but only the first report after a failure
// counts as a recovery. The error is cleared by its own text, so the message given to
// captureFailed() must come back unchanged.
TEST(DisplayManagerTest, RecoveryClearsTheErrorOnce) {
    DisplayHarness h;
    h.connect(DisplayHarness::hello());
    h.manager->captureFailed("Capture stopped: test");
    // Exactly the first delay, so the restart runs at the last moment of this step.
    h.advance(1);
    EXPECT_TRUE(h.logged("Restarting capture"));
    EXPECT_EQ(h.session->releases, 1);
    h.manager->captureRunning();
    h.manager->captureRunning();
    h.run();
    EXPECT_EQ(h.linesStartingWith("Capture recovered").size(), 1u);
    EXPECT_EQ(h.session->cleared, std::vector<std::string>{"Capture stopped: test"});
}

// Covers both conditions for reuse: the same size and density, and a return before the 60 s
// teardown. The pair 2560 × 1440 at 2x and then 1x has equal pixels, so only the density can cause
// the new display there.
TEST(DisplayManagerTest, ReusesTheDisplayOnlyForTheSameSizeAndDensity) {
    struct Case {
        const char* name;
        Hello first;
        Hello second;
        // Seconds between leaving and returning. At 60 the teardown falls due exactly at the end
        // of the step and still runs, so 59 and 60 lie on either side of the limit.
        double away;
        bool reused;
    };
    const std::vector<Case> cases{
        {"same size and scale within 60 s", DisplayHarness::hello(2560, 1440, 2),
         DisplayHarness::hello(2560, 1440, 2), 59, true},
        {"2x then 1x", DisplayHarness::hello(2560, 1440, 2), DisplayHarness::hello(2560, 1440, 1), 1, false},
        {"another size", DisplayHarness::hello(2560, 1440, 1), DisplayHarness::hello(1920, 1080, 1), 1,
         false},
        {"after the teardown", DisplayHarness::hello(2560, 1440, 2), DisplayHarness::hello(2560, 1440, 2), 60,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayHarness h;
        h.connect(c.first);
        const std::uint32_t first = h.manager->display()->displayID();
        const std::size_t streams = h.backend->streams.size();
        h.disconnect();
        EXPECT_TRUE(h.manager->teardownPending());
        h.advance(c.away);
        h.connect(c.second);
        ASSERT_NE(h.manager->display(), nullptr);
        ASSERT_EQ(h.session->begins.size(), 2u);
        EXPECT_EQ(h.session->begins[1].newDisplay, !c.reused);
        EXPECT_EQ(h.manager->display()->displayID() == first, c.reused);
        EXPECT_EQ(h.virtualDisplays.record->plans.size(), c.reused ? 1u : 2u);
        // Capture went on while the viewer was away, so the returning viewer is served by the same
        // stream. The pending teardown must be cancelled as well, or it would remove the display
        // under the new session.
        if (c.reused) {
            EXPECT_EQ(h.backend->streams.size(), streams);
            EXPECT_FALSE(h.logged("Restarting capture"));
            EXPECT_FALSE(h.manager->teardownPending());
        }
    }
}

// For a minute after the viewer leaves, the display and its capture stay up, which is what makes a
// quick return cheap. The two steps add up to 60.1 s, one ending before the limit and one after
// it.
TEST(DisplayManagerTest, TheTeardownRemovesTheDisplayAfterSixtySeconds) {
    DisplayHarness h;
    h.connect(DisplayHarness::hello());
    const std::uint32_t id = h.manager->display()->displayID();
    h.disconnect();
    EXPECT_TRUE(h.logged("Viewer disconnected"));
    EXPECT_EQ(h.session->departures, 1);
    h.advance(59.9);
    EXPECT_NE(h.manager->display(), nullptr);
    EXPECT_TRUE(h.capturing());
    h.advance(0.2);
    EXPECT_EQ(h.manager->display(), nullptr);
    EXPECT_EQ(h.virtualDisplays.record->released, std::vector<std::uint32_t>{id});
    EXPECT_FALSE(h.capturing());
    EXPECT_FALSE(h.tracker->target);
}

// Mirroring has no virtual display to keep for a returning viewer, so nothing waits for the 60 s.
TEST(DisplayManagerTest, AMirroredSessionTearsDownAtOnceAndMirrorsAgainOnReturn) {
    DisplayHarness h(true);
    h.connect(DisplayHarness::hello(2560, 1620, 1));
    EXPECT_EQ(h.manager->mirrored(), 1u);
    EXPECT_EQ(h.manager->display(), nullptr);
    // The source is 2560 × 1440 and the viewer 2560 × 1620, so it fits at full size and the spare
    // 180 rows are shared out: (1620 - 1440) / 2 = 90 above and below.
    EXPECT_TRUE(h.logged("Mirroring display 1 (2560\u00D71440 pt) into (0.0, 90.0, 2560.0, 1440.0)"));
    EXPECT_EQ(h.session->mirroredNames.back(), std::optional<std::string>("Studio Screen"));
    ASSERT_TRUE(h.capturing());
    EXPECT_EQ(h.stream()->configuration.destination, (Rect{0, 90, 2560, 1440}));
    // The pointer target has the same offset as the picture; otherwise the pointer would be drawn
    // 90 rows too high.
    EXPECT_EQ(*h.tracker->target, (CursorTracker::Target{1, {0, 90, 2560, 1440}}));

    h.disconnect();
    // Moves no time: it shows that the teardown was due at once.
    h.advance(0);
    EXPECT_FALSE(h.capturing());
    EXPECT_EQ(h.manager->mirrored(), std::nullopt);

    h.connect(DisplayHarness::hello(2560, 1620, 1));
    EXPECT_EQ(h.manager->mirrored(), 1u);
    EXPECT_TRUE(h.capturing());
    EXPECT_TRUE(h.virtualDisplays.record->plans.empty());
}

// The main display is preferred, if it is lit and does not itself mirror another. Otherwise the
// first lit display that does not mirror is taken. The controller's own virtual display is not a
// candidate.
TEST(DisplayManagerTest, ChoosesTheDisplayToMirror) {
    const auto display = [](std::uint32_t id, bool isMain, bool mirrors, bool online = true) {
        return DisplayInfo{id, {0, 0, 1920, 1080}, isMain, mirrors, online, "Screen " + std::to_string(id),
                           0};
    };
    std::vector<DisplayInfo> many;
    // Twenty displays with the main one at 18. Only the first sixteen are considered, so the main
    // one is not seen and the choice falls to display 1.
    for (std::uint32_t id = 1; id <= 20; ++id) {
        many.push_back(display(id, id == 18, false));
    }
    struct Case {
        const char* name;
        std::vector<DisplayInfo> listed;
        bool withOwnDisplay;
        std::optional<std::uint32_t> expected;
    };
    const std::vector<Case> cases{
        {"the main display", {display(1, false, false), display(2, true, false)}, false, 2u},
        {"main mirroring another",
         {display(1, true, true), display(2, false, false), display(3, false, false)},
         false,
         2u},
        {"only our own display", {}, true, std::nullopt},
        {"only displays that mirror", {display(1, true, true)}, false, std::nullopt},
        {"unlit displays are not active",
         {display(1, true, false, false), display(2, false, false)},
         false,
         2u},
        {"the main one beyond the first sixteen", many, false, 1u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayHarness h;
        // Changed after the manager has started. The choice is made from the list as it stands
        // when mirrorSource() is called.
        h.physical = c.listed;
        if (c.withOwnDisplay) {
            // With `physical` empty, the display made for this viewer is the only one listed, and
            // it still must not be picked.
            h.connect(DisplayHarness::hello());
            ASSERT_NE(h.manager->display(), nullptr);
        }
        EXPECT_EQ(h.manager->mirrorSource(), c.expected);
    }
    // A list that could not be read gives the same answer as one with nothing to mirror.
    DisplayHarness failing;
    failing.listFails = true;
    EXPECT_EQ(failing.manager->mirrorSource(), std::nullopt);
}

// A display that exists but never comes online is replaced, on restart, by one with another
// identity. The number is stored under the size, so a later session of that size begins with the
// new one.
TEST(DisplayManagerTest, ADisplayThatNeverComesOnlineMovesToTheNextIdentity) {
    DisplayHarness h;
    // Starts from 3 to show the wrap: the next identity is 0, not 4.
    h.settings.set("displayVariant 1920x1080", 3);
    // The display is made but not listed as online, so display() is set while the capture lookups
    // do not find it.
    h.virtualDisplays.onlineAtOnce = false;
    h.connect(DisplayHarness::hello(1920, 1080));
    ASSERT_NE(h.manager->display(), nullptr);
    h.manager->captureFailed("The display never became capturable");
    h.advance(1);
    EXPECT_TRUE(h.logged("The virtual display never came online; trying identity 0"));
    EXPECT_TRUE(h.logged("Restarting capture on a new virtual display"));
    EXPECT_EQ(h.settings.integer("displayVariant 1920x1080"), 0);
    EXPECT_EQ(h.manager->displayVariant(DisplayHarness::hello(1920, 1080)), 0);
    ASSERT_EQ(h.virtualDisplays.record->plans.size(), 2u);
    // The new plan has to differ from the old one, or the same display would just be asked for
    // again.
    EXPECT_NE(h.virtualDisplays.record->plans[0], h.virtualDisplays.record->plans[1]);
    EXPECT_EQ(h.session->releases, 1);
}

// Tries three ways for the session to fail before it starts: too large when extending, too large
// when mirroring, and a fitting size that is refused. All three give the same report and close one
// stream by its token.
TEST(DisplayManagerTest, AViewerSizeTheDisplayCannotTakeClosesOnlyItsOwnStream) {
    DisplayHarness h;
    // Differs from the usual 7, so the close below must carry the session's own token.
    h.session->token = 99;
    h.connect(DisplayHarness::hello(100000, 100000));
    EXPECT_EQ(h.manager->display(), nullptr);
    EXPECT_EQ(h.session->reports,
              std::vector<std::string>{"Could not create a 100000\u00D7100000 virtual display"});
    EXPECT_EQ(h.session->closes, std::vector<std::uint32_t>{99});
    EXPECT_TRUE(h.session->begins.empty());

    DisplayHarness mirroring(true);
    // Mirroring makes no virtual display, yet the size is refused before any capture starts and in
    // the same words.
    mirroring.connect(DisplayHarness::hello(100000, 100000));
    EXPECT_EQ(mirroring.manager->mirrored(), std::nullopt);
    EXPECT_TRUE(mirroring.backend->streams.empty());
    EXPECT_EQ(mirroring.session->reports,
              std::vector<std::string>{"Could not create a 100000\u00D7100000 virtual display"});
    EXPECT_EQ(mirroring.session->closes, std::vector<std::uint32_t>{7});

    DisplayHarness refused;
    refused.virtualDisplays.refuse = true;
    refused.connect(DisplayHarness::hello(1920, 1080));
    EXPECT_EQ(refused.session->reports,
              std::vector<std::string>{"Could not create a 1920\u00D71080 virtual display"});
    EXPECT_EQ(refused.session->closes, std::vector<std::uint32_t>{7});
}

// The display never came online, so the restart tries to make a new one, and that is refused. The
// refusal counts as the second failure in a row, which is why the delay goes from 1 s to 2 s and
// the attempts do not stop.
TEST(DisplayManagerTest, AFailedNewDisplayOnRestartSchedulesAnotherAttempt) {
    DisplayHarness h;
    h.virtualDisplays.onlineAtOnce = false;
    h.connect(DisplayHarness::hello());
    // Set after connecting, so the first display is made and only its replacement is refused.
    h.virtualDisplays.refuse = true;
    h.manager->captureFailed("Capture stopped: test");
    h.advance(1);
    EXPECT_EQ(h.session->reports.back(), "Could not create a 1920\u00D71080 virtual display");
    EXPECT_EQ(delays(h).back(), "Restarting capture in 2 s");
    EXPECT_TRUE(h.manager->captureRestartPending());
}

// A display can keep its id and size and still move. Capture then needs the new frame, while the
// pointer target stays the same because it is in stream coordinates.
TEST(DisplayManagerTest, CaptureAndPointerFollowTheVirtualDisplayWhenItMoves) {
    DisplayHarness h;
    h.connect(DisplayHarness::hello(1920, 1080));
    const std::uint32_t id = h.manager->display()->displayID();
    EXPECT_EQ(h.stream()->display.frame, (Rect{2560, 0, 1920, 1080}));
    const std::size_t streams = h.backend->streams.size();

    // Left of the physical display, so the desktop coordinates become negative. The pointer fake
    // has its own table of positions and must be given the same rectangle.
    h.movedTo[id] = {-1920, 200, 1920, 1080};
    h.pointer->displays[id] = h.movedTo[id];
    h.displays.reconfigure();
    // Long enough for the check that follows a reconfiguration to run.
    h.advance(0.5);
    EXPECT_EQ(h.virtualDisplays.record->arrangementsFollowed, 1);
    ASSERT_EQ(h.backend->streams.size(), streams + 1);
    EXPECT_EQ(h.stream()->display.frame, (Rect{-1920, 200, 1920, 1080}));
    EXPECT_TRUE(h.capturing());
    EXPECT_EQ(*h.tracker->target, (CursorTracker::Target{id, {0, 0, 1920, 1080}}));

    // The pointer on the moved display maps into the stream at its new place.
    std::vector<std::optional<Point>> moves;
    h.tracker->onMove = [&](std::optional<Point> p) { moves.push_back(p); };
    h.tracker->send = [](const std::vector<std::uint8_t>&) {};
    // The pointer is at (-1820, 250). Less the display's origin at (-1920, 200), that gives (100,
    // 50) in the stream, where the old origin at x = 2560 would have put it far outside.
    h.pointer->pointer = Point{-1920 + 100, 200 + 50};
    h.tracker->tick();
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves.back(), (Point{100, 50}));

    // Nothing changed since: no further restart.
    h.displays.reconfigure();
    // A second notice with the same bounds must leave the stream alone, or each notice would
    // interrupt the picture.
    h.advance(0.5);
    EXPECT_EQ(h.backend->streams.size(), streams + 1);
}

TEST(DisplayManagerTest, CaptureFollowsTheMirroredDisplayWhenItIsResizedOrMoved) {
    DisplayHarness h(true);
    h.connect(DisplayHarness::hello(1920, 1200));
    // 2560 × 1440 scaled by 0.75 is 1920 × 1080, which leaves 120 spare rows in a height of 1200.
    // After the resize below the shapes match and the picture fills the stream.
    EXPECT_EQ(h.stream()->configuration.destination, ScreenCapture::fit({2560, 1440}, {1920, 1200}));

    h.physical[0].bounds = {0, 0, 1920, 1200};
    h.displays.reconfigure();
    h.advance(0.5);
    EXPECT_TRUE(h.logged("Displays changed; mirroring display 1"));
    EXPECT_EQ(h.stream()->display.frame, (Rect{0, 0, 1920, 1200}));
    EXPECT_EQ(h.stream()->configuration.destination, (Rect{0, 0, 1920, 1200}));
    EXPECT_EQ(*h.tracker->target, (CursorTracker::Target{1, {0, 0, 1920, 1200}}));

    const std::size_t streams = h.backend->streams.size();
    // Only the origin changes. Capture still restarts, as its frame is in desktop coordinates, but
    // no second "Displays changed" line is logged.
    h.physical[0].bounds = {100, 0, 1920, 1200};
    h.displays.reconfigure();
    h.advance(0.5);
    EXPECT_EQ(h.linesStartingWith("Displays changed").size(), 1u);
    ASSERT_EQ(h.backend->streams.size(), streams + 1);
    EXPECT_EQ(h.stream()->display.frame, (Rect{100, 0, 1920, 1200}));
}

// One change to the desktop can bring several notices, and acting on each would repeat the work.
TEST(DisplayManagerTest, ABurstOfReconfigurationsLeadsToOneCheckAndAnUnchangedSourceToNoLine) {
    DisplayHarness h(true);
    h.connect(DisplayHarness::hello(2560, 1440));
    const std::size_t lines = h.log.lines().size();
    const std::size_t streams = h.backend->streams.size();
    for (int i = 0; i < 5; ++i) {
        h.displays.reconfigure();
        h.advance(0.1);
    }
    // Half a second has gone by since the first notice but only 0.1 s since the last. No check has
    // run yet, so each notice starts the wait again.
    EXPECT_EQ(h.virtualDisplays.record->arrangementsFollowed, 0);
    h.advance(0.5);
    EXPECT_EQ(h.virtualDisplays.record->arrangementsFollowed, 1);
    EXPECT_EQ(h.log.lines().size(), lines);
    EXPECT_EQ(h.backend->streams.size(), streams);
}

// Losing the source must not end the session: it falls back to a virtual display while the wish to
// mirror stays. That is why mirroring resumes by itself, and the virtual display goes, once a
// display comes back. The new one has id 5, so the old id is not what is looked for.
TEST(DisplayManagerTest, TheMirroredDisplayGoingAwayExtendsTheDesktop) {
    DisplayHarness h(true);
    h.connect(DisplayHarness::hello(1920, 1080));
    h.physical.clear();
    h.displays.reconfigure();
    h.advance(0.5);
    EXPECT_TRUE(h.logged("Displays changed; mirroring display none"));
    EXPECT_TRUE(h.logged("No display to mirror; extending the desktop instead"));
    ASSERT_NE(h.manager->display(), nullptr);
    EXPECT_EQ(h.manager->mirrored(), std::nullopt);
    EXPECT_TRUE(h.capturing());

    // A display to mirror comes back while mirroring is still wanted.
    h.physical.push_back({5, {0, 0, 1920, 1080}, true, false, true, "Back", 0});
    h.displays.reconfigure();
    h.advance(0.5);
    EXPECT_TRUE(h.logged("Displays changed; mirroring display 5"));
    EXPECT_EQ(h.manager->mirrored(), 5u);
    EXPECT_EQ(h.manager->display(), nullptr);
}

// The second argument decides whether the choice is stored. The call with true, true writes the
// setting; the later one with false, false switches the mode and leaves the stored value at true.
TEST(DisplayManagerTest, SwitchesBetweenMirroringAndExtending) {
    DisplayHarness h;
    h.connect(DisplayHarness::hello(1920, 1080));
    h.manager->setMirroring(true, true);
    h.run();
    EXPECT_TRUE(h.logged("Mirroring the main display"));
    EXPECT_EQ(h.settings.boolean("mirrorMainDisplay"), true);
    EXPECT_EQ(h.manager->mirrored(), 1u);
    EXPECT_EQ(h.manager->display(), nullptr);
    EXPECT_EQ(h.virtualDisplays.record->released.size(), 1u);

    h.manager->setMirroring(false, false);
    h.run();
    EXPECT_TRUE(h.logged("Extending the desktop"));
    EXPECT_EQ(h.settings.boolean("mirrorMainDisplay"), true);
    ASSERT_NE(h.manager->display(), nullptr);
    EXPECT_EQ(h.virtualDisplays.record->plans.size(), 2u);

    // Nothing to mirror: the line, but the virtual display and its capture stay.
    h.physical.clear();
    // With nothing to mirror, the switch must not tear down the working display first and then
    // find no replacement, so the stream count has to stay as it is.
    const std::size_t streams = h.backend->streams.size();
    h.manager->setMirroring(true, false);
    h.run();
    EXPECT_EQ(h.linesStartingWith("Mirroring the main display").size(), 2u);
    EXPECT_NE(h.manager->display(), nullptr);
    EXPECT_EQ(h.backend->streams.size(), streams);
    EXPECT_TRUE(h.capturing());
}

// A session the platform refuses is turned away before any display or stream is made, and the
// viewer gets the reason as a report.
TEST(DisplayManagerTest, AWaylandSessionIsReportedInsteadOfStreamingBlack) {
    DisplayHarness h;
    h.permission.refusal = "Wayland sessions are not supported";
    h.connect(DisplayHarness::hello());
    EXPECT_EQ(h.manager->display(), nullptr);
    EXPECT_TRUE(h.backend->streams.empty());
    EXPECT_TRUE(h.session->begins.empty());
    EXPECT_EQ(h.session->reports, std::vector<std::string>{"Wayland sessions are not supported"});

    DisplayHarness atLaunch;
    atLaunch.permission.refusal = "Wayland sessions are not supported";
    // The constructor has already called start() once, before the refusal was set, so the single
    // report comes from this second call. The leftover removals count both calls, which shows that
    // the clean-up happens even when the session is refused.
    atLaunch.manager->start();
    atLaunch.run();
    EXPECT_EQ(atLaunch.session->reports, std::vector<std::string>{"Wayland sessions are not supported"});
    EXPECT_EQ(atLaunch.virtualDisplays.record->leftoverRemovals, 2);
}

// The display outlives the viewer by 60 s, so here it is the missing viewer that stops the
// restart, not a missing display. It is tried three ways: a restart already pending, one asked for
// directly, and a new failure.
TEST(DisplayManagerTest, ARestartWithoutAViewerDoesNothing) {
    DisplayHarness h;
    h.connect(DisplayHarness::hello());
    h.manager->captureFailed("Capture stopped: test");
    h.disconnect();
    EXPECT_FALSE(h.manager->captureRestartPending());
    h.manager->restartCapture();
    // Well past the first delay of 1 s, so a restart that had not been cancelled would have been
    // logged by now.
    h.advance(5);
    EXPECT_FALSE(h.logged("Restarting capture"));
    h.manager->captureFailed("Capture stopped: again");
    EXPECT_FALSE(h.manager->captureRestartPending());
}

} // namespace
} // namespace kestrova
