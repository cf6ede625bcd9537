/*
 * Runs the viewer's real delegate, window and renderer on a test X server and checks what a user
 * would see. Each test builds a delegate from command-line arguments, launches it and then drives
 * it through streaming calls, client reports, a menu action, a mouse click or a change to the
 * screen's colour profile. The results are read from the widgets, from screen pixels, from the log
 * and from the counting fakes in the fixture. Most effects need the Qt event loop, so the tests
 * wait with QTest, which keeps it running.
 */
#include "os/qtloop/QtMainQueue.h"
#include "os/settings/Settings.h"
#include "tests/fakes/FakeDisplayWakeLock.h"
#include "tests/fakes/FakePointerVisibility.h"
#include "tests/fakes/FakeSysfs.h"
#include "tests/fakes/VirtualClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RootProperty.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestProfiles.h"
#include "tests/support/XClient.h"
#include "tests/viewer/app/ViewerDelegateStandIns.h"
#include "tests/viewer/renderer/GlEnvironment.h"
#include "viewer/app/ViewerAppDelegate.h"
#include "viewer/app/ViewerWindow.h"
#include "viewer/renderer/GlProbe.h"
#include "viewer/renderer/RendererWidget.h"
#include "viewer/status/Chip.h"
#include "viewer/status/CodeBox.h"
#include "viewer/status/StatsOverlay.h"
#include "viewer/status/StatusPage.h"
#include "viewer/status/StatusView.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// The program's delegate with its stand-ins (ViewerDelegateStandIns.h), on the test's own X server.
class ViewerProgramTest : public ::testing::Test {
protected:
    // Launches and hands back a delegate whose window is already exposed. EXPECT is used because
    // ASSERT returns without a value and so can't stand in a function that returns something.
    std::shared_ptr<ViewerAppDelegate> launch(std::vector<std::string> arguments) {
        auto delegate = parts_.make(std::move(arguments));
        EXPECT_EQ(delegate->launch(), std::nullopt);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(delegate->window()));
        // Being exposed doesn't mean that the contents are drawn; the pause gives painting and
        // queued work time to run before pixels are read.
        QTest::qWait(200);
        return delegate;
    }

    // The whole screen as the X server holds it, kept for a person to look at: in the folder named by
    // KESTROVA_VIEWER_SHOTS, else in "viewer-shots" beside the test.
    static void keepScreenshot(const char* name) {
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        const char* folder = std::getenv("KESTROVA_VIEWER_SHOTS");
        const QString path = QString::fromUtf8(folder != nullptr ? folder : "viewer-shots");
        // Creates missing parent folders as well, and succeeds when the folder already exists.
        QDir().mkpath(path);
        // A failed ASSERT leaves this function alone; the calling test is marked as failed but
        // goes on.
        ASSERT_TRUE(shot.save(path + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png")));
    }

    // The delegate is given raw pointers to these parts. As a fixture member they outlive the
    // delegate, which is a local variable in each test.
    test::ViewerDelegateStandIns parts_;
};

TEST_F(ViewerProgramTest, ThePairingCodePreviewFillsTheScreenWithTheSampleCode) {
    auto delegate = launch({"-preview", "code"});
    ViewerWindow& window = *delegate->window();
    // Without -windowed the window covers the whole primary screen.
    EXPECT_EQ(window.geometry(), QGuiApplication::primaryScreen()->geometry());
    EXPECT_TRUE(window.status()->isVisible());
    const auto* code = window.status()->findChild<CodeBox*>(QStringLiteral("codeBox"));
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(code->isVisible());
    // The box shows the sample code 605172 in two groups of three digits.
    EXPECT_EQ(code->code().toStdString(), "605 172");
    EXPECT_FALSE(window.overlay()->isVisible());
    EXPECT_EQ(delegate->hello(), std::nullopt); // no networking in the preview
    keepScreenshot("preview-code");
}

TEST_F(ViewerProgramTest, TheThunderboltPreviewShowsTheCautionChip) {
    auto delegate = launch({"-preview", "thunderbolt"});
    const StatusView& status = *delegate->window()->status();
    // The page keeps its code box as a child even when no code is shown, so visibility is what has
    // to be checked, not existence.
    EXPECT_FALSE(status.findChild<CodeBox*>(QStringLiteral("codeBox"))->isVisible());
    const auto chips = status.chips();
    // Stops the test here when there are no chips, because front() on an empty list is undefined.
    ASSERT_FALSE(chips.empty());
    EXPECT_EQ(chips.front()->text().toStdString(), "Thunderbolt Bridge off");
    EXPECT_TRUE(chips.front()->isVisible());
    keepScreenshot("preview-thunderbolt");
}

TEST_F(ViewerProgramTest, AWindowedViewerNeverHidesThePointerWhileStreaming) {
    auto delegate = launch({"-preview", "paused", "-windowed", "YES"});
    ViewerWindow& window = *delegate->window();
    EXPECT_EQ(window.width(), ViewerAppDelegate::windowedWidth);
    EXPECT_TRUE(window.menuBar()->isVisible());
    // Called directly in place of a real stream: the preview has no client that could start one.
    delegate->setStreaming(true);
    EXPECT_FALSE(window.status()->isVisible());
    // The wake lock is taken in a window just as in full screen; the pointer is what differs.
    EXPECT_EQ(parts_.pointer.hidden, 0);
    EXPECT_EQ(parts_.wakeLock.acquired, 1);
    delegate->setStreaming(false);
    EXPECT_TRUE(window.status()->isVisible());
    EXPECT_EQ(parts_.wakeLock.released, 1);
}

TEST_F(ViewerProgramTest, StatisticsSwitchedOnFollowTheStreamAndAreStored) {
    auto delegate = launch({"-preview", "searching"});
    ViewerWindow& window = *delegate->window();
    delegate->statsAction()->trigger();
    // The choice is stored at once, although there is no picture yet to show the statistics over.
    EXPECT_EQ(parts_.settings->boolean("showStats"), true);
    EXPECT_FALSE(window.overlay()->isVisible());
    delegate->setStreaming(true);
    EXPECT_TRUE(window.overlay()->isVisible());
    // This run is in full screen, so the pointer is hidden when streaming starts and shown again
    // when it stops.
    EXPECT_EQ(parts_.pointer.hidden, 1);
    delegate->setStreaming(false);
    EXPECT_FALSE(window.overlay()->isVisible());
    EXPECT_EQ(parts_.pointer.shown, 1);
}

TEST_F(ViewerProgramTest, TheStatusPageAndTheStatisticsShowOnTheScreenAboveThePicture) {
    auto delegate = launch({"-preview", "searching"});
    ViewerWindow& window = *delegate->window();
    // Reads one pixel from the screen itself, given in global coordinates. Unlike a widget's own
    // grab, it shows which layer really ended up on top.
    const auto screenAt = [](QPoint place) {
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, place.x(), place.y(), 1, 1)
            .toImage()
            .pixel(0, 0);
    };
    // The page's own background, not the (black) picture below it.
    const QPoint corner(6, 6);
    // The page draws itself into an image here, which gives the colour to expect on the screen.
    const QRgb page = window.status()->grab().toImage().pixel(corner);
    // If the page were black at this point, it would look the same as the picture, and the next
    // comparison would prove nothing.
    ASSERT_NE(qRed(page) + qGreen(page) + qBlue(page), 0);
    EXPECT_EQ(screenAt(window.status()->mapToGlobal(corner)), page);

    delegate->statsAction()->trigger();
    delegate->setStreaming(true);
    ASSERT_TRUE(window.overlay()->isVisible());
    // Time for the overlay and the renderer to reach the screen before the pixels are read.
    QTest::qWait(200);
    // The translucent panel over a black picture, and the picture beside it.
    const StatsOverlay& overlay = *window.overlay();
    // Four pixels in from the left edge, at half height. Any colour other than black shows that
    // the panel lies over the picture.
    const QRgb panel = screenAt(overlay.mapToGlobal(QPoint(4, overlay.height() / 2)));
    EXPECT_NE(qRed(panel) + qGreen(panel) + qBlue(panel), 0);
    // Four pixels below the overlay there is just the picture. The mask drops the alpha byte, so
    // that the three colour channels alone are compared with black.
    EXPECT_EQ(screenAt(overlay.mapToGlobal(QPoint(overlay.width() / 2, overlay.height() + 4))) & 0xFFFFFFU,
              0U);
    keepScreenshot("streaming-statistics");
    delegate->setStreaming(false);
}

TEST_F(ViewerProgramTest, ARightClickOnThePictureOpensTheMenuInFullScreen) {
    auto delegate = launch({"-preview", "searching"});
    ViewerWindow& window = *delegate->window();
    delegate->setStreaming(true);
    // The status page has to be gone first, or it would be what receives the click.
    ASSERT_FALSE(window.status()->isVisible());
    QTest::qWait(100);
    // A separate X connection sends the click, so it travels through the server and window
    // stacking like one from a real mouse, not straight to a chosen widget.
    auto pointer = test::XClient::connect(test::glDisplay());
    ASSERT_TRUE(pointer.has_value());
    // X wants screen coordinates, so the middle of the renderer is mapped from its own.
    const QPoint middle = window.renderer()->mapToGlobal(window.renderer()->rect().center());
    pointer->warp(middle.x(), middle.y());
    // The menu runs a loop of its own until it closes: a timer inside that loop notes it and closes it.
    bool menuOpened = false;
    // Declared after menuOpened, and so destroyed before it: the lambda can't write to a flag that
    // is gone.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // The cast gives null when no popup is open or when it is not a menu; the timer then tries
        // again 50 ms later.
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            menuOpened = true;
            menu->close();
        }
    });
    closer.start(50);
    // Button 3 is the right button in X.
    pointer->click(3);
    EXPECT_TRUE(QTest::qWaitFor([&] { return menuOpened; }, 5000));
    delegate->setStreaming(false);
}

TEST_F(ViewerProgramTest, TheHelloDescribesTheScreensMonitor) {
    // Without a preview the delegate does prepare a hello, unlike in the code preview test.
    auto delegate = launch({});
    ASSERT_TRUE(delegate->hello().has_value());
    const QSize screen = QGuiApplication::primaryScreen()->size();
    // Equal sizes rely on a test screen narrower than 3840 pixels: from that width on the scale
    // would be 2, not the 1 expected below.
    EXPECT_EQ(delegate->hello()->pixelWidth, screen.width());
    EXPECT_EQ(delegate->hello()->pixelHeight, screen.height());
    EXPECT_EQ(delegate->hello()->scale, 1);
    EXPECT_GT(delegate->hello()->widthMM, 0);
    EXPECT_GT(delegate->hello()->heightMM, 0);
    // All seven low bits, as no option was switched off.
    EXPECT_EQ(delegate->hello()->features.rawValue, 127);
}

TEST_F(ViewerProgramTest, TheScreensProfileReachesTheRendererAndAnUnchangedOneLogsNothing) {
    const auto profile = test::displayProfileBytesDescribed(L"Studio Panel");
    // Set before the launch, so that the delegate finds the profile when it starts. The property
    // belongs to the X server and not to the delegate, so it stays until something changes it.
    test::setRootProperty(test::glDisplay(), "_ICC_PROFILE", profile);
    test::LogCapture log;
    auto delegate = launch({});
    // Fetches the log anew at each call, so the same helper gives the count before and after a
    // change.
    const auto colourLines = [&] {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.rfind("Colour: ", 0) == 0; });
    };
    // An ASSERT, because the iterator found below is dereferenced and needs a matching line to
    // exist.
    ASSERT_EQ(colourLines(), 1);
    // One copy is kept, so that both ends of the search and the result belong to the same
    // container.
    const auto lines = log.lines();
    const auto line =
        std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.rfind("Colour: ", 0) == 0; });
    // The size is whole kilobytes, rounded down by the integer division: 3000 bytes would read 2
    // KB.
    EXPECT_NE(line->find(" uses Studio Panel (" + std::to_string(profile.size() / 1024) + " KB)"),
              std::string::npos)
        << *line;
    EXPECT_EQ(delegate->window()->renderer()->screenProfile(), profile);

    // Sent twice with the same profile: the count of colour lines must stay at 1.
    delegate->sendColourProfile();
    delegate->sendColourProfile();
    EXPECT_EQ(colourLines(), 1);

    // An empty value takes the profile away. The change is then picked up by an explicit call,
    // which keeps this test independent of the background watch.
    test::setRootProperty(test::glDisplay(), "_ICC_PROFILE", {});
    delegate->sendColourProfile();
    EXPECT_EQ(colourLines(), 2);
    // The screen is then an sRGB one, and offered as such; the renderer draws for no profile.
    EXPECT_NE(log.lines().back().find(" uses sRGB built-in ("), std::string::npos) << log.lines().back();
    EXPECT_TRUE(delegate->window()->renderer()->screenProfile().empty());
}

// A colour manager sets the screen's property while the viewer runs: the new profile is read, logged and
// given to the renderer without anyone asking.
TEST_F(ViewerProgramTest, AColourManagersNewProfileIsTakenUpWhileRunning) {
    // Starts from no profile, so that one left on the server by another test can't pass for the
    // new one.
    test::setRootProperty(test::glDisplay(), "_ICC_PROFILE", {});
    test::LogCapture log;
    auto delegate = launch({});
    const auto profile = test::displayProfileBytesDescribed(L"Calibrated Panel");
    // The watch listens once its own connection is up; a change before then goes unseen, so it is made
    // again now and then until it is taken up.
    const auto takenUp = [&](const std::vector<std::uint8_t>& value) {
        int turn = 0;
        return QTest::qWaitFor(
            [&] {
                // True at the first check and at every 50th after it. Setting the property at each
                // check would flood the watch with changes while it is still catching up.
                if (turn++ % 50 == 0) {
                    test::setRootProperty(test::glDisplay(), "_ICC_PROFILE", value);
                }
                // The renderer is the last stop, so a match here shows that the profile was
                // noticed, read and handed on.
                return delegate->window()->renderer()->screenProfile() == value;
            },
            120000);
    };
    EXPECT_TRUE(takenUp(profile));
    const auto lines = log.lines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) {
                               return line.rfind("Colour: ", 0) == 0 &&
                                      line.find(" uses Calibrated Panel (") != std::string::npos;
                           }),
              lines.end());
    // Removal has to be noticed as well, and it leaves the server without a profile for later
    // tests.
    EXPECT_TRUE(takenUp({}));
}

// The client's reports arrive on its own thread; the interface follows on the main thread.
TEST_F(ViewerProgramTest, TheClientsReportsDriveThePageAndTheStream) {
    test::LogCapture log;
    // The odd size is rounded down to a multiple of the scale, so the hello and the log line both
    // give 2560x1440.
    auto delegate = launch({"-size", "2561x1441", "-scale", "2"});
    ASSERT_TRUE(delegate->hello().has_value());
    EXPECT_EQ(delegate->hello()->pixelWidth, 2560);
    EXPECT_EQ(delegate->hello()->pixelHeight, 1440);
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("Kestrova Viewer build 7 (", 0), 0U) << lines.front();
    EXPECT_NE(lines.front().find("): requesting 2560x1440 @2x"), std::string::npos) << lines.front();

    ViewerWindow& window = *delegate->window();
    // Runs one report on a thread of its own and joins it, so the reports keep their order.
    // Joining just means that the call has returned; the wait then lets the main loop carry out
    // what was queued for it.
    const auto fromClient = [&](auto report) {
        std::thread(report).join();
        QTest::qWait(50);
    };
    fromClient([&] { delegate->clientPairing("605172", "Studio"); });
    EXPECT_EQ(window.status()->findChild<CodeBox*>(QStringLiteral("codeBox"))->code().toStdString(),
              "605 172");

    StreamConfig config;
    config.width = 2560;
    config.height = 1440;
    fromClient([&] { delegate->clientConnected(config, "Studio"); });
    // A second configuration for the same stream. The counts below stay at 1, so the lock and the
    // pointer are not taken twice.
    fromClient([&] { delegate->clientConnected(config, "Studio"); });
    EXPECT_FALSE(window.status()->isVisible());
    EXPECT_EQ(parts_.wakeLock.acquired, 1);
    EXPECT_EQ(parts_.pointer.hidden, 1);

    fromClient([&] { delegate->clientState(ClientState::stopped("Studio", Goodbye::Reason::paused)); });
    // The disconnect follows the stop, as at the end of a real stream. It must neither replace the
    // paused page with its own reason nor give the lock and the pointer back a second time.
    fromClient([&] { delegate->clientDisconnected("gone"); });
    EXPECT_TRUE(window.status()->isVisible());
    EXPECT_EQ(window.status()->model().page().title,
              StatusPage::of(ClientState::stopped("Studio", Goodbye::Reason::paused)).title);
    EXPECT_EQ(parts_.wakeLock.released, 1);
    EXPECT_EQ(parts_.pointer.shown, 1);
}

} // namespace
} // namespace kestrova
