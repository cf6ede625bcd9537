/*
 * Exercises the status panel at two levels: StatusPanelView alone for its content, buttons and
 * switches, and the StatusPanel window around it for showing, closing, shape and size. A test
 * builds a HostModel over the fixture's fakes, gives it a HostStatus and then reads the widgets or
 * the calls the fake controller recorded. Changes made after a view exists are followed by
 * settle(), so that queued work is done before anything is read. The opening and closing tests
 * pass the panel a clock that they move by hand.
 */
#include "host/app/StatusPanel.h"

#include "host/app/BrandButton.h"
#include "host/app/BrandSwitch.h"
#include "host/app/BrandSwitchRow.h"
#include "host/app/HostModel.h"
#include "host/app/LinkButton.h"
#include "host/app/Palette.h"
#include "host/app/StatusPanelView.h"
#include "tests/fakes/FakeConfirmer.h"
#include "tests/fakes/FakeControllerPort.h"
#include "tests/fakes/FakeHostPlatform.h"
#include "tests/host/app/RenderedSheet.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::keep;
using test::pixelAt;
using test::renderAt2x;

// A status with a viewer and its figures filled in, the base for the tests that need a full panel;
// they change single fields of their copy.
HostStatus streaming() {
    HostStatus status;
    status.viewer = "Studio iMac";
    status.viewerKey = std::vector<std::uint8_t>(32, 7);
    status.link = "Thunderbolt Bridge";
    status.resolution = "5120 × 2880";
    status.fps = 60;
    status.megabitsPerSecond = 1840;
    status.roundTripMilliseconds = 3.4;
    status.exactPercent = 92;
    status.colourProfile = "iMac Retina";
    return status;
}

// Finds a widget by its exact text and passes over those hidden inside root. isVisibleTo ignores
// whether root itself is on screen, so this also works on a view that was never shown. The result
// is null when nothing matches, and the callers click it unchecked, so the title must belong to
// the state under test.
template <typename Widget>
Widget* titled(QWidget& root, const QString& title) {
    for (auto* widget : root.findChildren<Widget*>()) {
        if (widget->text() == title && widget->isVisibleTo(&root)) {
            return widget;
        }
    }
    return nullptr;
}

class StatusPanelTest : public ::testing::Test {
protected:
    // Without a controller the model gets a null pointer in its place, as after a failed start.
    // The model refers to the fixture's fakes, and as a local of the test it goes before they do.
    std::unique_ptr<HostModel> make(bool withController,
                                    std::optional<std::string> startError = std::nullopt) {
        return std::make_unique<HostModel>(
            HostModel::Services{platform, confirmer, withController ? &controller : nullptr, nullptr},
            std::move(startError));
    }

    // Runs the events queued so far, so that updates the panel put off are done before its widgets
    // are read.
    void settle() { QCoreApplication::processEvents(); }

    test::FakeHostPlatform platform;
    test::FakeConfirmer confirmer;
    test::FakeControllerPort controller;
    // Milliseconds for the panel's clock. The panel gets a function that reads this field, so
    // adding to it moves time on without waiting.
    qint64 now = 1000;
};

TEST_F(StatusPanelTest, RendersWaitingStreamingAndFailedStates) {
    struct Case {
        const char* name;
        bool controller;
        HostStatus status;
        std::optional<std::string> startError;
        QColor pillDot;
    };
    HostStatus pausedWithNotice = streaming();
    pausedWithNotice.paused = true;
    pausedWithNotice.notice = "The iMac runs an older Kestrova Viewer; update it for Studio picture.";
    const Case cases[] = {
        {"panel-waiting", true, {}, std::nullopt, Palette::steelLight()},
        {"panel-streaming", true, streaming(), std::nullopt, Palette::good()},
        {"panel-paused-notice", true, pausedWithNotice, std::nullopt, Palette::caution()},
        {"panel-failed-start",
         false,
         {},
         "Error: the X server has no RandR 1.5; Kestrova cannot add a display.",
         Palette::problem()},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto model = make(entry.controller, entry.startError);
        model->show(entry.status);
        StatusPanelView view(*model);
        view.refresh();
        // The transparent background lets the corner check below see whether the card left its
        // corner unpainted.
        const QImage image = renderAt2x(view, Qt::transparent);
        keep(image, QString::fromUtf8(entry.name));
        EXPECT_EQ(view.width(), 320);
        // The card's fill inside its corner, and its corner left clear.
        EXPECT_EQ(pixelAt(image, {40, 40}), Palette::navyRaised());
        EXPECT_EQ(pixelAt(image, {0.5, 0.5}).alpha(), 0);
    }
}

TEST_F(StatusPanelTest, ButtonsReachTheControllerAndTheSettings) {
    auto model = make(true);
    std::vector<std::string> calls;
    model->onClosePanel = [&] { calls.push_back("close"); };
    model->onShowSettings = [&](HostSection section) {
        calls.push_back(HostSections::title(section).toStdString());
    };
    // The callbacks are set before any click, because the order in which they arrive is part of
    // what is checked.
    StatusPanelView view(*model);
    view.show();

    titled<BrandButton>(view, QStringLiteral("Stop streaming"))->click();
    titled<BrandButton>(view, QStringLiteral("Settings"))->click();
    titled<LinkButton>(view, QStringLiteral("Open the setup guide"))->click();
    EXPECT_EQ(controller.calls, std::vector<std::string>{"pauseStreaming"});
    // Each way into the settings closes the panel first and then opens its section. "Stop
    // streaming" adds nothing to this list, so it leaves the panel open.
    EXPECT_EQ(calls, (std::vector<std::string>{"close", "General", "close", "Setup guide"}));

    HostStatus paused;
    paused.paused = true;
    model->show(paused);
    // The button is looked up by its new text, so the view has to take in the paused status first.
    settle();
    titled<BrandButton>(view, QStringLiteral("Start streaming"))->click();
    EXPECT_EQ(controller.calls.back(), "resumeStreaming");
}

TEST_F(StatusPanelTest, SwitchesWriteThroughTheModelAndSnapBackWithoutAController) {
    // Set before the model and the view are made, so the sound row is already disabled when it is
    // first looked at.
    platform.sound = false;
    auto model = make(false);
    StatusPanelView view(*model);
    view.show();
    auto rowTitled = [&](const QString& title) {
        for (auto* row : view.findChildren<BrandSwitchRow*>()) {
            if (row->control()->accessibleName() == title && row->isVisibleTo(&view)) {
                return row;
            }
        }
        // The cast gives both returns one type; a plain nullptr would make the lambda's return
        // type ambiguous.
        return static_cast<BrandSwitchRow*>(nullptr);
    };
    EXPECT_FALSE(rowTitled(QStringLiteral("Play sound on iMac"))->isEnabled());
    // A freshly drawn switch shows its state without sliding there.
    EXPECT_EQ(rowTitled(QStringLiteral("Studio picture"))->control()->knobProgress(), 1.0);
    EXPECT_TRUE(rowTitled(QStringLiteral("Mirror main display"))->isEnabled());
    QTest::mouseClick(rowTitled(QStringLiteral("Mirror main display"))->control(), Qt::LeftButton);
    settle();
    // With no controller to carry it out, the click must not stick: once the events have run, the
    // switch is off again.
    EXPECT_FALSE(rowTitled(QStringLiteral("Mirror main display"))->isOn());

    auto withController = make(true);
    StatusPanelView live(*withController);
    live.show();
    for (auto* row : live.findChildren<BrandSwitchRow*>()) {
        if (row->control()->accessibleName() == QStringLiteral("Mirror main display")) {
            QTest::mouseClick(row->control(), Qt::LeftButton);
        }
    }
    // The same click with a controller arrives as exactly one call, turning mirroring on and
    // asking for it to be saved.
    EXPECT_EQ(controller.calls, std::vector<std::string>{"setMirroring on save"});
}

TEST_F(StatusPanelTest, EscapeAndDeactivationCloseAndTheTrayClickDoesNotReopen) {
    auto model = make(true);
    StatusPanel panel(*model, true, [this] { return now; });
    panel.showAt(QRect(1000, 2, 24, 24));
    ASSERT_TRUE(panel.isVisible());
    QTest::keyClick(&panel, Qt::Key_Escape);
    EXPECT_FALSE(panel.isVisible());

    // The clock has not moved since Escape closed the panel, yet this toggle opens it: only a
    // close through lost activation holds back the next click.
    panel.toggle(QRect(1000, 2, 24, 24));
    ASSERT_TRUE(panel.isVisible());
    // The events are sent straight to the panel, so their order does not hang on a window manager.
    QEvent activate(QEvent::WindowActivate);
    QEvent deactivate(QEvent::WindowDeactivate);
    // A window manager that kept the focus elsewhere never activated it: the panel stays.
    QCoreApplication::sendEvent(&panel, &deactivate);
    EXPECT_TRUE(panel.isVisible());
    // The tray click takes activation first, then arrives as a toggle.
    QCoreApplication::sendEvent(&panel, &activate);
    QCoreApplication::sendEvent(&panel, &deactivate);
    EXPECT_FALSE(panel.isVisible());
    // The panel closed at 1000 and this toggle comes at 1050, inside the guard, so it counts as
    // the click that closed it.
    now += 50;
    panel.toggle(QRect(1000, 2, 24, 24));
    EXPECT_FALSE(panel.isVisible());
    // A later click opens it again.
    now += 50;
    panel.toggle(std::nullopt);
    EXPECT_TRUE(panel.isVisible());
    QCoreApplication::sendEvent(&panel, &activate);
    QCoreApplication::sendEvent(&panel, &deactivate);
    // Exactly reopenGuardMs after the close the guard is over, so the limit itself no longer holds
    // a click back.
    now += StatusPanel::reopenGuardMs;
    panel.toggle(std::nullopt);
    EXPECT_TRUE(panel.isVisible());
    // On a visible panel a toggle closes, whatever the guard says.
    panel.toggle(std::nullopt);
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(StatusPanelTest, ItsOwnCloseDoesNotSwallowTheNextTrayClick) {
    auto model = make(true);
    StatusPanel panel(*model, true, [this] { return now; });
    panel.showAt(QRect(1000, 2, 24, 24));
    QApplication::setActiveWindow(&panel);
    // Unless the panel really is active, closing it takes no activation away and the check below
    // would prove nothing.
    ASSERT_EQ(QApplication::activeWindow(), &panel);
    // "Settings" closes the panel; Qt takes the activation away in the middle of the hide.
    panel.close();
    ASSERT_FALSE(panel.isVisible());
    now += 50;
    panel.toggle(QRect(1000, 2, 24, 24));
    EXPECT_TRUE(panel.isVisible()) << "the click straight after the panel's own close opened nothing";
}

TEST_F(StatusPanelTest, CtrlQAndQuitAskToQuit) {
    auto model = make(true);
    StatusPanel panel(*model, false, [this] { return now; });
    int quits = 0;
    // The panel only reports the wish to quit; the shortcut and the link both end in this one
    // callback.
    panel.onQuit = [&] { ++quits; };
    panel.showAt(std::nullopt);
    QTest::keyClick(&panel, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    titled<LinkButton>(panel, QStringLiteral("Quit Kestrova"))->click();
    EXPECT_EQ(quits, 2);
}

TEST_F(StatusPanelTest, TheWindowIsAFramelessToolOnTopAndMaskedWithoutACompositor) {
    auto model = make(true);
    // The second argument says whether a compositor is there. With one the window is translucent
    // and needs no mask; without one the mask has to cut the corners off.
    StatusPanel masked(*model, false);
    StatusPanel clear(*model, true);
    for (StatusPanel* panel : {&masked, &clear}) {
        EXPECT_TRUE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(panel->windowType(), Qt::Tool);
        panel->showAt(std::nullopt);
    }
    EXPECT_EQ(masked.width(), 320);
    EXPECT_FALSE(masked.mask().isEmpty());
    // The corner lies outside the mask, and a point halfway across the 320 wide card near its top
    // lies inside.
    EXPECT_FALSE(masked.mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(masked.mask().contains(QPoint(160, 20)));
    EXPECT_TRUE(clear.mask().isEmpty());
    EXPECT_TRUE(clear.testAttribute(Qt::WA_TranslucentBackground));
}

TEST_F(StatusPanelTest, ALongPeerNameCannotWidenThePanel) {
    auto model = make(true);
    HostStatus status = streaming();
    // W is among the widest letters, so 255 of them ask for far more room than the panel has.
    status.viewer = std::string(255, 'W');
    status.link = std::string(255, 'L');
    status.colourProfile = std::string(255, 'P');
    model->show(status);
    StatusPanelView view(*model);
    const QImage image = renderAt2x(view, Qt::transparent);
    keep(image, QStringLiteral("panel-long-names"));
    EXPECT_EQ(view.width(), 320);
    for (auto* label : view.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&view)) {
            // Maps the label's right edge into the view. It may reach 305 at most: the width of
            // 320 less 16, with one more allowed.
            EXPECT_LE(label->mapTo(&view, QPoint(label->width(), 0)).x(), 320 - 16 + 1)
                << label->text().toStdString();
        }
    }
}

TEST_F(StatusPanelTest, GrowsWithItsContentAfterAChange) {
    auto model = make(true);
    StatusPanel panel(*model, true);
    panel.showAt(std::nullopt);
    const int waiting = panel.height();
    model->show(streaming());
    settle();
    EXPECT_GT(panel.height(), waiting);
    // The window has to follow its view exactly, or a strip would be left over or content cut off.
    EXPECT_EQ(panel.height(), panel.view()->height());
}

} // namespace
} // namespace kestrova
