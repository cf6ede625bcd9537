/*
 * Drives HostAppDelegate from the outside: launch() hands it fakes and factories, and the tests
 * then call the callbacks it installed on them and read what they recorded. The factories give the
 * controller and the tray away but keep raw pointers, which are good only after launch() and while
 * the delegate lives. Completions for quitting and sleeping are held by the fake controller until
 * a test calls them, which shows what happens in between. The wait for a tray runs on a queue with
 * a virtual clock, so it passes only when a test advances it.
 */
#include "host/app/shell/HostAppDelegate.h"

#include "host/app/BrandButton.h"
#include "host/app/HostModel.h"
#include "host/app/Palette.h"
#include "host/app/SettingsView.h"
#include "host/app/SettingsWindow.h"
#include "host/app/StatusPanel.h"
#include "host/app/StatusPanelView.h"
#include "os/settings/Settings.h"
#include "tests/fakes/FakeAppController.h"
#include "tests/fakes/FakeConfirmer.h"
#include "tests/fakes/FakeHostPlatform.h"
#include "tests/fakes/FakePairingPresenter.h"
#include "tests/fakes/FakeSleepWatch.h"
#include "tests/fakes/FakeTrayItem.h"
#include "tests/fakes/ManualQueue.h"
#include "tests/fakes/VirtualClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

// The program's delegate on the offscreen platform with stand-ins for the controller, the tray, the
// system's sleep and the platform: the launch order's decisions, the tray's look, pairing, sleep and the
// one quit path.

namespace kestrova {
namespace {

class HostAppDelegateTest : public ::testing::Test {
protected:
    // Builds the services from the fixture's present state and launches. Whatever should differ at
    // launch, such as failure, trayAvailable or a stored setting, has to be set before the call.
    void launch() {
        HostAppDelegate::Services services;
        services.platform = &platform;
        services.confirmer = &confirmer;
        services.presenter = &presenter;
        services.settings = &settings;
        services.main = &main;
        services.sleep = &sleep;
        services.carryOver = [this] { calls.push_back("carryOver"); };
        services.makeController = [this]() -> std::unique_ptr<AppController> {
            calls.push_back("makeController");
            // Throws before the raw pointer is set, so controller stays null in a test whose
            // launch fails. The call is already noted by then.
            if (failure) {
                throw std::runtime_error(*failure);
            }
            auto made = std::make_unique<test::FakeAppController>();
            // The delegate becomes the owner; this pointer only lets the test reach the fake.
            controller = made.get();
            return made;
        };
        services.makeTray = [this] {
            auto made = std::make_unique<test::FakeTrayItem>();
            // The flag is shared, not copied, so a test can make the tray appear after the
            // delegate already has its item.
            made->available = trayAvailable;
            tray = made.get();
            return made;
        };
        // Counts instead of ending a loop, so a second end would show as 2.
        services.endEventLoop = [this] { ++ended; };
        services.build = "42";
        services.signatureSummary = [] { return std::string("ad hoc"); };
        services.compositing = false;
        delegate = std::make_unique<HostAppDelegate>(services);
        delegate->launch();
    }

    // Compares whole lines, so the expected text has to be complete.
    bool logged(const std::string& line) const {
        const auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Takes the delegate down while the queue, settings and fakes it was given pointers to are
    // still alive.
    void TearDown() override { delegate.reset(); }

    test::LogCapture log;
    test::TempFolder folder;
    // Declared before the queue that is built on it; the temporary folder likewise comes before
    // the settings stored in it.
    VirtualClock clock;
    ManualQueue main{clock};
    Settings settings{folder / "settings.json", Arguments(), [](std::string_view) {}};
    test::FakeHostPlatform platform;
    test::FakeConfirmer confirmer;
    test::FakePairingPresenter presenter;
    test::FakeSleepWatch sleep;
    std::shared_ptr<bool> trayAvailable = std::make_shared<bool>(true);
    std::optional<std::string> failure;
    std::vector<std::string> calls;
    test::FakeAppController* controller = nullptr;
    test::FakeTrayItem* tray = nullptr;
    int ended = 0;
    std::unique_ptr<HostAppDelegate> delegate;
};

TEST_F(HostAppDelegateTest, ALaunchLogsItsStartLineAndStartsTheControllerWithItsCallbacks) {
    launch();
    EXPECT_TRUE(logged("Kestrova build 42 started (ad hoc); Screen capture permission: granted"));
    ASSERT_NE(controller, nullptr);
    // Both steps write to one list, so this proves their order: the carry-over is finished before
    // a controller is made.
    EXPECT_EQ(calls, (std::vector<std::string>{"carryOver", "makeController"}));
    EXPECT_EQ(controller->calls, std::vector<std::string>{"start"});
    EXPECT_TRUE(controller->callbacks.onStatus && controller->callbacks.onPairingRequest &&
                controller->callbacks.onPairingCancelled);
    EXPECT_TRUE(tray->shown);
    EXPECT_EQ(delegate->startError(), std::nullopt);
}

TEST_F(HostAppDelegateTest, AControllerThatFailsBecomesTheStartErrorAndTheRestIsStillThere) {
    failure = "no encoder could be made";
    launch();
    EXPECT_TRUE(logged("Could not start: no encoder could be made"));
    // The log gets the bare reason, while the user's text puts a sentence before it. The
    // apostrophe is the typographic one, U+2019.
    EXPECT_EQ(delegate->startError(), "Kestrova can\u2019t start on this Mac: no encoder could be made");
    EXPECT_EQ(delegate->controller(), nullptr);
    ASSERT_NE(delegate->model(), nullptr);
    EXPECT_EQ(delegate->model()->startError(), delegate->startError());
    EXPECT_NE(delegate->panel(), nullptr);
    EXPECT_NE(delegate->settingsWindow(), nullptr);
    ASSERT_NE(tray, nullptr);
    EXPECT_TRUE(tray->shown);
    EXPECT_TRUE(tray->dimmed);
    EXPECT_EQ(tray->toolTip, QStringLiteral("Kestrova: waiting for an iMac"));
    // Sleep without a controller lets the system go at once.
    sleep.report(true);
    EXPECT_FALSE(sleep.held);

    delegate->requestQuit();
    // There is no controller to say goodbye to viewers, so the loop ends within the request, with
    // no completion to wait for.
    EXPECT_EQ(ended, 1);
}

TEST_F(HostAppDelegateTest, TheSetupGuideOpensOnTheFirstLaunchAndOnEveryLaunchThatCannotCapture) {
    struct Case {
        const char* name;
        std::optional<bool> shownBefore;
        bool captureAllowed;
        bool opens;
    };
    const Case cases[] = {
        {"first launch, capture allowed", std::nullopt, true, true},
        {"first launch, capture not allowed", std::nullopt, false, true},
        {"later launch, capture allowed", true, true, false},
        {"later launch, capture not allowed", true, false, true},
        {"marked not shown", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.shownBefore) {
            settings.set("setupGuideShown", *c.shownBefore);
        } else {
            // Leaves the key absent, which is not the same as false: the check after the launch
            // compares with the stored state.
            settings.remove("setupGuideShown");
        }
        platform.captureAllowed = c.captureAllowed;
        launch();
        EXPECT_EQ(delegate->settingsWindow()->isVisible(), c.opens);
        if (c.opens) {
            EXPECT_EQ(delegate->model()->section(), HostSection::setup);
        }
        // Opening the guide marks it as shown, and not opening it leaves the setting alone. The
        // row with false opens and ends at true; a later launch that may capture starts and ends
        // at true.
        EXPECT_EQ(settings.boolean("setupGuideShown"), c.opens ? std::optional(true) : c.shownBefore);
        // The next round starts with a fresh delegate. The controller and tray pointers are stale
        // from here until launch() sets them again.
        delegate.reset();
    }
}

TEST_F(HostAppDelegateTest, TheTrayFollowsTheStatus) {
    launch();
    HostStatus streaming;
    streaming.viewer = "Desk iMac";
    // Called as the controller would call it; no event loop is needed before the tray is read.
    controller->callbacks.onStatus(streaming);
    EXPECT_FALSE(tray->dimmed);
    EXPECT_EQ(tray->toolTip, QStringLiteral("Kestrova: showing this Mac on Desk iMac"));
    EXPECT_EQ(delegate->model()->status(), streaming);

    // An empty status has no viewer, which must undo both the icon's look and the tooltip.
    controller->callbacks.onStatus(HostStatus{});
    EXPECT_TRUE(tray->dimmed);
    EXPECT_EQ(tray->toolTip, QStringLiteral("Kestrova: waiting for an iMac"));
}

TEST_F(HostAppDelegateTest, TheTrayClickTogglesThePanelAndRereadsTheSystem) {
    launch();
    // The launch reads the permission as well, so only the growth from here on counts.
    const int before = platform.captureReads;
    tray->onToggle();
    EXPECT_TRUE(delegate->panel()->isVisible());
    EXPECT_GT(platform.captureReads, before);
    delegate->panel()->close();
    // Past the guard that keeps a click that closed the panel from opening it again.
    QTest::qWait(StatusPanel::reopenGuardMs + 50);
    tray->onToggle();
    EXPECT_TRUE(delegate->panel()->isVisible());
    tray->onToggle();
    EXPECT_FALSE(delegate->panel()->isVisible());
}

TEST_F(HostAppDelegateTest, WithoutATrayThePanelOpensAsAWindowAfterTheWait) {
    *trayAvailable = false;
    launch();
    EXPECT_FALSE(tray->shown);
    // Stops one check short of the limit, so the next advance lands exactly on trayWait. This pins
    // the moment: not before it, and no later.
    main.advance(HostAppDelegate::trayWait - HostAppDelegate::trayCheckInterval);
    EXPECT_FALSE(delegate->panel()->isVisible());
    main.advance(HostAppDelegate::trayCheckInterval);
    EXPECT_TRUE(delegate->panel()->isOrdinaryWindow());
    EXPECT_TRUE(delegate->panel()->isVisible());
    EXPECT_TRUE(logged("No system tray: the status panel opens as a window"));
    // The card's rounded corners lie on the brand's navy, not on an unpainted window.
    EXPECT_EQ(delegate->panel()->grab().toImage().pixelColor(1, 1), Palette::navy());
    // Closing the window does not end the program; the panel stays a window once it became one.
    delegate->panel()->close();
    EXPECT_EQ(ended, 0);
    // A tray that comes long after still gets the icon, and then nothing more is looked for.
    main.advance(60);
    EXPECT_FALSE(tray->shown);
    *trayAvailable = true;
    main.advance(HostAppDelegate::lateTrayCheckInterval);
    EXPECT_TRUE(tray->shown);
    // An empty queue shows that the search stopped; a check that kept rescheduling itself would
    // still be pending.
    EXPECT_EQ(main.pendingCount(), 0U);
}

TEST_F(HostAppDelegateTest, WithoutATrayThePanelsActionsAndPairingNeverLeaveTheUserWithoutAWindow) {
    *trayAvailable = false;
    launch();
    // Passes the whole wait at once, which turns the panel into an ordinary window.
    main.advance(HostAppDelegate::trayWait);
    StatusPanel* panel = delegate->panel();
    ASSERT_TRUE(panel->isOrdinaryWindow());
    ASSERT_TRUE(panel->isVisible());

    // "Settings" opens the settings beside the panel's window, which stays; so does Escape.
    panel->view()->settingsButton()->click();
    EXPECT_TRUE(delegate->settingsWindow()->isVisible());
    EXPECT_TRUE(panel->isVisible());
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_TRUE(panel->isVisible());

    // The user closes both: the last one to go brings the panel's window back.
    panel->close();
    // The panel's window is already closed, so this would leave the user with nothing on screen
    // and no tray icon to click.
    delegate->settingsWindow()->close();
    EXPECT_TRUE(panel->isVisible()) << "closing the settings left no window";

    // A pairing request leaves the window open, and its answer leaves one open too.
    controller->callbacks.onPairingRequest({.id = 7, .viewerName = "Desk iMac", .code = "123456"});
    EXPECT_TRUE(panel->isVisible());
    panel->close();
    // The panel was closed while the prompt was up, so the prompt was the last window and its end
    // has to bring the panel back.
    presenter.answer(PairingChoice::decline, "");
    EXPECT_TRUE(panel->isVisible()) << "the prompt's end left no window";

    // A question the viewer withdraws leaves one open as well; a withdrawal of another request, none.
    controller->callbacks.onPairingRequest({.id = 8, .viewerName = "Desk iMac", .code = "123456"});
    panel->close();
    // The number matches the open request, so the prompt goes and counts as the last window
    // closed.
    controller->callbacks.onPairingCancelled(8);
    EXPECT_FALSE(presenter.onScreen());
    EXPECT_TRUE(panel->isVisible()) << "the withdrawn prompt left no window";
    panel->close();
    // No prompt with number 9 is open, so nothing ends here and the closed panel must stay closed.
    controller->callbacks.onPairingCancelled(9);
    EXPECT_FALSE(panel->isVisible()) << "a window the user closed came back for nothing";

    // A second launch brings the window back where the user closed it.
    panel->close();
    // In window mode a second launch means the panel; with a tray it means the settings, as the
    // last test shows.
    delegate->reopen();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(delegate->settingsWindow()->isVisible()) << "the panel's window, not the settings";
}

TEST_F(HostAppDelegateTest, TheFallbackWindowLeavesTheKeyboardWithTheSettings) {
    *trayAvailable = false;
    // The first launch opens the setup guide, and the user is typing there when the wait ends.
    launch();
    SettingsWindow* settingsWindow = delegate->settingsWindow();
    ASSERT_TRUE(settingsWindow->isVisible());
    // Makes the settings the active window, so that a panel taking the activation would be noticed
    // below.
    QApplication::setActiveWindow(settingsWindow);
    main.advance(HostAppDelegate::trayWait);
    EXPECT_TRUE(delegate->panel()->isVisible());
    EXPECT_TRUE(delegate->panel()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(QApplication::activeWindow(), settingsWindow);
}

TEST_F(HostAppDelegateTest, ATrayThatComesUpLateIsUsed) {
    *trayAvailable = false;
    launch();
    main.advance(3);
    *trayAvailable = true;
    main.advance(HostAppDelegate::trayCheckInterval);
    EXPECT_TRUE(tray->shown);
    // Goes past the point where the fallback would have come: finding the tray must have called it
    // off, or the panel would now be a window.
    main.advance(HostAppDelegate::trayWait);
    EXPECT_FALSE(delegate->panel()->isOrdinaryWindow());
    EXPECT_FALSE(delegate->panel()->isVisible());
}

TEST_F(HostAppDelegateTest, APairingRequestGoesToThePromptAndItsAnswerBackToTheController) {
    launch();
    // Opened first, so that the check after the request can see it close. With a tray the panel
    // makes way for the prompt, unlike the window used without one.
    delegate->panel()->showAt(std::nullopt);
    controller->callbacks.onPairingRequest({.id = 5, .viewerName = "Desk iMac", .code = "123456"});
    EXPECT_FALSE(delegate->panel()->isVisible());
    ASSERT_TRUE(presenter.onScreen());
    // Taken after the request and before the answer, so any growth comes from the answer.
    const int readsBefore = controller->peerReads;
    presenter.answer(PairingChoice::pair, "123456");
    EXPECT_EQ(controller->calls.back(), "answerPairing 5 yes");
    // The newly paired viewer is read at once.
    EXPECT_GT(controller->peerReads, readsBefore);
}

TEST_F(HostAppDelegateTest, APairingCancellationTakesOnlyItsOwnPromptAway) {
    launch();
    controller->callbacks.onPairingRequest({.id = 5, .viewerName = "Desk iMac", .code = "123456"});
    // The request on screen is number 5, so a cancellation for 4 has to leave it there.
    controller->callbacks.onPairingCancelled(4);
    EXPECT_TRUE(presenter.onScreen());
    controller->callbacks.onPairingCancelled(5);
    EXPECT_FALSE(presenter.onScreen());
    EXPECT_TRUE(delegate->pairingPrompt().cancelled());
    // A cancelled pairing is not answered.
    EXPECT_EQ(std::count_if(controller->calls.begin(), controller->calls.end(),
                            [](const std::string& call) { return call.starts_with("answerPairing"); }),
              0);
}

TEST_F(HostAppDelegateTest, QuittingTwiceEndsTheEventLoopOnceAfterTheGoodbye) {
    launch();
    delegate->requestQuit();
    // Comes while the first request still waits for the goodbye; it must neither ask the
    // controller again nor end the loop early.
    delegate->requestQuit();
    EXPECT_EQ(std::count(controller->calls.begin(), controller->calls.end(), "prepareToQuit"), 1);
    EXPECT_EQ(ended, 0);
    ASSERT_TRUE(controller->quitCompletion);
    // Stands for the controller reporting that the goodbye is done; only then may the loop end.
    controller->quitCompletion();
    EXPECT_EQ(ended, 1);
    // A request after the end is ignored as well, so the count stays at 1.
    delegate->requestQuit();
    EXPECT_EQ(ended, 1);
}

TEST_F(HostAppDelegateTest, ThePanelsQuitAndCtrlQInTheSettingsTakeTheSameQuitPath) {
    launch();
    delegate->panel()->onQuit();
    delegate->settingsWindow()->show(HostSection::general);
    // The key press needs a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->settingsWindow()));
    QTest::keyClick(delegate->settingsWindow(), Qt::Key_Q, Qt::ControlModifier);
    // Two requests from two windows still make one goodbye, because both go through the same
    // guarded path.
    EXPECT_EQ(std::count(controller->calls.begin(), controller->calls.end(), "prepareToQuit"), 1);
    controller->quitCompletion();
    EXPECT_EQ(ended, 1);
}

TEST_F(HostAppDelegateTest, SleepWaitsForTheGoodbyeAndResumeTakesTheInhibitorAgain) {
    launch();
    // The inhibitor is taken at launch, since it has to be held before the system announces a
    // sleep.
    EXPECT_TRUE(sleep.held);
    sleep.report(true);
    EXPECT_EQ(controller->calls.back(), "prepareForSleep");
    // Held until the viewers were told.
    EXPECT_TRUE(sleep.held);
    ASSERT_TRUE(controller->sleepCompletion);
    // The controller has told the viewers, and this is what releases the inhibitor and lets the
    // system sleep.
    controller->sleepCompletion();
    EXPECT_FALSE(sleep.held);

    sleep.report(false);
    EXPECT_EQ(controller->calls.back(), "didWake");
    EXPECT_TRUE(sleep.held);
    // One full round: taken at launch, released once the goodbye is done, taken again on waking to
    // cover the next sleep.
    EXPECT_EQ(sleep.events, (std::vector<std::string>{"taken", "released", "taken"}));
}

TEST_F(HostAppDelegateTest, WithoutALoginManagerOneLineIsLoggedAndTheHostRuns) {
    // Set before the launch, because that is when the delegate starts watching for sleep.
    sleep.missing = "no system bus";
    launch();
    EXPECT_TRUE(logged("Sleep and wake are not watched (no system bus)"));
    EXPECT_EQ(controller->calls, std::vector<std::string>{"start"});
}

TEST_F(HostAppDelegateTest, ReopenShowsTheSettingsAtTheLastSection) {
    // Without this the launch would open the setup guide by itself, and the window would already
    // be visible before reopen() is called.
    settings.set("setupGuideShown", true);
    launch();
    EXPECT_FALSE(delegate->settingsWindow()->isVisible());
    delegate->model()->setSection(HostSection::advanced);
    delegate->reopen();
    EXPECT_TRUE(delegate->settingsWindow()->isVisible());
    // Reopening keeps the section chosen last and does not fall back to a fixed one.
    EXPECT_EQ(delegate->model()->section(), HostSection::advanced);
}

} // namespace
} // namespace kestrova
