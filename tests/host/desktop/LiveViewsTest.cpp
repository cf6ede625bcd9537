/*
 * Checks that the status panel and the settings window update in place while a viewer streams.
 * Each test builds a HostModel over fakes, puts a view on it and sends statuses through tick(),
 * which hands one to the model and then runs the event loop so that the view can apply it.
 * Widgets, geometry and the body build count are taken before the ticks and compared afterwards,
 * so a view that rebuilt itself would fail.
 */
#include "host/app/BrandButton.h"
#include "host/app/BrandSwitch.h"
#include "host/app/BrandSwitchRow.h"
#include "host/app/GeneralSection.h"
#include "host/app/HostModel.h"
#include "host/app/LinkButton.h"
#include "host/app/SettingsView.h"
#include "host/app/SidebarButton.h"
#include "host/app/StatusPanel.h"
#include "host/app/StatusPanelView.h"
#include "tests/fakes/FakeConfirmer.h"
#include "tests/fakes/FakeControllerPort.h"
#include "tests/fakes/FakeHostPlatform.h"

#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <filesystem>

#include <gtest/gtest.h>

// The host's two views live through status ticks: the panel stays where it opened, and a press, the
// keyboard focus and a switch's slide are not lost when the model announces a change.

namespace kestrova {
namespace {

// Only the frame rate and the bit rate vary; the viewer, its key and its link stay the same, so
// two of these in a row change figures and nothing else.
HostStatus streaming(int fps, double rate) {
    HostStatus status;
    status.viewer = "Desk iMac";
    status.viewerKey = std::vector<std::uint8_t>(32, 1);
    status.link = "Ethernet";
    status.resolution = "5120 × 2880";
    status.fps = fps;
    status.megabitsPerSecond = rate;
    status.roundTripMilliseconds = 3;
    return status;
}

class LiveViewsTest : public ::testing::Test {
protected:
    // Called from the test body rather than from a SetUp, so a test can prepare the fakes first,
    // as the last one does with its peers.
    std::unique_ptr<HostModel> make() {
        return std::make_unique<HostModel>(HostModel::Services{platform, confirmer, &controller, nullptr},
                                           std::nullopt);
    }

    // A tick as the controller sends them, and the main-loop turn the views take to show it.
    static void tick(HostModel& model, const HostStatus& status) {
        model.show(status);
        QCoreApplication::processEvents();
    }

    test::FakeHostPlatform platform;
    test::FakeConfirmer confirmer;
    test::FakeControllerPort controller;
};

TEST_F(LiveViewsTest, ARefitKeepsTheAnchorTheOpeningPointerGave) {
    auto model = make();
    StatusPanel panel(*model, false);
    QPoint pointer(400, 300);
    // Captures by reference: assigning to the local later changes what the panel reads, with no
    // new callback.
    panel.pointer = [&] { return pointer; };
    // A tray that reports no icon geometry: the panel opens at the pointer of that moment.
    panel.showAt(std::nullopt);
    const QRect opened = panel.geometry();
    // One pixel of slack, because QRect::center() works in whole pixels: a panel 300 wide at x 250
    // spans 250 to 549 and reports 399, not 400.
    EXPECT_LE(std::abs(opened.center().x() - 400), 1);
    // Each pass pairs a moved pointer with new figures: (99, 254) gives 60 - 1 = 59 fps and a rate
    // of 1054, (700, 20) gives 60 and 820, (10, 500) gives 57 and 1300.
    for (const auto& [x, y] : {std::pair{99, 254}, {700, 20}, {10, 500}}) {
        pointer = QPoint(x, y);
        // A viewer arrives (the body grows), then its figures change: every refit keeps the anchor.
        tick(*model, streaming(60 - x % 7, 800 + y));
        EXPECT_EQ(panel.geometry().topLeft(), opened.topLeft());
    }
    EXPECT_GT(panel.height(), opened.height()) << "the panel grew with the viewer's figures";
    panel.close();

    // Opening again reads the pointer again.
    pointer = QPoint(600, 200);
    panel.showAt(std::nullopt);
    EXPECT_LE(std::abs(panel.geometry().center().x() - 600), 1);
    // With icon geometry the icon decides, whatever the pointer does.
    panel.close();
    panel.showAt(QRect(900, 0, 24, 24));
    const QRect atIcon = panel.geometry();
    pointer = QPoint(5, 5);
    tick(*model, HostStatus{});
    EXPECT_EQ(panel.geometry().topLeft(), atIcon.topLeft());
}

TEST_F(LiveViewsTest, APressHeldAcrossATickCounts) {
    auto model = make();
    int settingsShown = 0;
    model->onShowSettings = [&](HostSection) { ++settingsShown; };
    StatusPanel panel(*model, false);
    panel.showAt(QRect(900, 0, 24, 24));
    // The viewer arrives before the button and the count are taken, so that the ticks during the
    // press change figures only.
    tick(*model, streaming(60, 900));
    BrandButton* settings = panel.view()->settingsButton();
    const int bodies = panel.view()->bodyBuilds();

    QTest::mousePress(settings, Qt::LeftButton);
    for (int second = 0; second < 3; ++second) {
        tick(*model, streaming(58 + second, 880 + second));
    }
    // Fatal on purpose: the next lines use the old pointer, which could dangle had the view built
    // a new button.
    ASSERT_EQ(panel.view()->settingsButton(), settings) << "the button was kept";
    EXPECT_TRUE(settings->isDown());
    QTest::mouseRelease(settings, Qt::LeftButton);
    EXPECT_EQ(settingsShown, 1);
    EXPECT_EQ(panel.view()->bodyBuilds(), bodies) << "figures changed in place";

    // The same in the settings window's General section.
    SettingsView view(*model);
    view.show();
    QCoreApplication::processEvents();
    auto* general = qobject_cast<GeneralSection*>(view.section());
    ASSERT_NE(general, nullptr);
    BrandSwitchRow* mirror = general->mirrorRow();
    QTest::mousePress(mirror->control(), Qt::LeftButton);
    tick(*model, streaming(50, 700));
    ASSERT_EQ(general, view.section());
    QTest::mouseRelease(mirror->control(), Qt::LeftButton);
    EXPECT_TRUE(controller.mirroring()) << "the flip reached the controller";
    EXPECT_TRUE(mirror->isOn());
}

TEST_F(LiveViewsTest, FocusAndASlideSurviveTicks) {
    auto model = make();
    StatusPanel panel(*model, false);
    panel.showAt(QRect(900, 0, 24, 24));
    // Qt gives a widget the application's focus only in the active window, so the hasFocus()
    // checks below depend on this.
    QApplication::setActiveWindow(&panel);
    BrandSwitch* knob = panel.view()->mirrorRow()->control();
    QTest::mouseClick(knob, Qt::LeftButton);
    EXPECT_LT(knob->knobProgress(), 1.0) << "the slide has begun";
    // A slide that simply ran on can only stand at or beyond this value, which makes it the bound
    // after the ticks.
    const double under = knob->knobProgress();
    // The click took the focus to the switch; the keyboard moves it on.
    BrandButton* settings = panel.view()->settingsButton();
    settings->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(settings->hasFocus());
    tick(*model, streaming(60, 900));
    tick(*model, streaming(59, 910));
    EXPECT_TRUE(settings->hasFocus()) << "the focus stayed on the same button";
    EXPECT_EQ(panel.view()->mirrorRow()->control(), knob);
    EXPECT_GE(knob->knobProgress(), under) << "the slide went on rather than starting over";
    EXPECT_TRUE(knob->isOn());

    // The settings window: the focused sidebar button stays.
    SettingsView view(*model);
    view.show();
    QApplication::setActiveWindow(&view);
    QCoreApplication::processEvents();
    auto buttons = view.findChildren<SidebarButton*>();
    ASSERT_EQ(buttons.size(), 5);
    buttons[2]->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(buttons[2]->hasFocus());
    tick(*model, streaming(57, 920));
    EXPECT_TRUE(buttons[2]->hasFocus());

    // The marks, kept to be looked at: the focused sidebar button, and the panel's focused link.
    const std::filesystem::path folder = KESTROVA_RENDER_FOLDER;
    std::filesystem::create_directories(folder);
    view.grab().save(QString::fromStdString((folder / "focus-sidebar.png").string()));
    // The settings window was active until now, so the panel must take over before one of its
    // links can hold the focus.
    QApplication::setActiveWindow(&panel);
    LinkButton* quit = panel.findChildren<LinkButton*>().back();
    quit->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(quit->hasFocus());
    panel.grab().save(QString::fromStdString((folder / "focus-panel-link.png").string()));
}

TEST_F(LiveViewsTest, HoverSurvivesATick) {
    auto model = make();
    StatusPanel panel(*model, false);
    panel.showAt(QRect(900, 0, 24, 24));
    tick(*model, streaming(60, 900));
    BrandButton* settings = panel.view()->settingsButton();
    QTest::mouseMove(settings, settings->rect().center());
    // Lets pending enter events arrive, since they set what underMouse() reports.
    QCoreApplication::processEvents();
    ASSERT_TRUE(settings->underMouse());
    tick(*model, streaming(59, 910));
    EXPECT_TRUE(settings->underMouse());
    EXPECT_EQ(panel.view()->settingsButton(), settings);
}

TEST_F(LiveViewsTest, AHiddenViewDoesNoWorkAndCatchesUpWhenShown) {
    auto model = make();
    StatusPanel panel(*model, false);
    // The panel is built but not yet shown, so this count covers construction alone.
    const int bodies = panel.view()->bodyBuilds();
    tick(*model, streaming(60, 900));
    EXPECT_TRUE(panel.view()->stale());
    EXPECT_EQ(panel.view()->bodyBuilds(), bodies);
    panel.showAt(QRect(900, 0, 24, 24));
    // No event loop turn is taken by the test in between, so showAt() itself has to catch up.
    EXPECT_FALSE(panel.view()->stale());
    EXPECT_EQ(panel.view()->content().body, PanelBody::viewer);

    SettingsView view(*model);
    tick(*model, streaming(50, 900));
    EXPECT_TRUE(view.stale());
}

TEST_F(LiveViewsTest, AnotherSectionOpensAtItsTop) {
    controller.peers = {};
    auto model = make();
    SettingsView view(*model);
    view.resize(780, 400);
    view.show();
    model->setSection(HostSection::setup);
    tick(*model, streaming(60, 900));
    QScrollBar* bar = view.scrollArea()->verticalScrollBar();
    // Fatal, because with nothing to scroll the positions below would all be 0 and the checks
    // would prove nothing.
    ASSERT_GT(bar->maximum(), 0) << "the setup guide is taller than the window";
    bar->setValue(bar->maximum());
    const int place = bar->value();
    tick(*model, streaming(59, 910));
    EXPECT_EQ(bar->value(), place) << "a tick keeps the reader's place";
    model->setSection(HostSection::general);
    // No status is sent here: the section change alone has to reset the position, on the same
    // scroll bar.
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
}

} // namespace
} // namespace kestrova
