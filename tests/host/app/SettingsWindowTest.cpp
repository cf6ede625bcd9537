/*
 * Drives the settings window and its view as a user would, with real clicks on a HostModel that
 * runs on fake services. A click changes the model or reaches a fake, and the view then follows
 * once pending events have been handled. That is why the tests settle and search for widgets again
 * instead of keeping old pointers. The last test draws each section to an image, stores it for
 * people to look at and checks two background colours.
 */
#include "host/app/SettingsWindow.h"

#include "host/HostTexts.h"
#include "host/app/BrandButton.h"
#include "host/app/BrandSwitch.h"
#include "host/app/BrandSwitchRow.h"
#include "host/app/Card.h"
#include "host/app/HostModel.h"
#include "host/app/Palette.h"
#include "host/app/SettingsView.h"
#include "host/app/SidebarButton.h"
#include "host/app/StatusPill.h"
#include "tests/fakes/FakeConfirmer.h"
#include "tests/fakes/FakeControllerPort.h"
#include "tests/fakes/FakeHostPlatform.h"
#include "tests/fakes/FakeUpdater.h"
#include "tests/host/app/RenderedSheet.h"

#include <QCoreApplication>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::keep;
using test::pixelAt;

// Peers with different ids have different keys, which lets a status single one out as the
// connected viewer.
PairingStore::Peer peer(std::uint8_t id, std::string name, double date) {
    return {std::vector<std::uint8_t>(32, id), std::move(name), date};
}

// Asks whether a widget would be visible if root were, so explicitly hidden widgets are left out
// while root itself need not be on screen. The pointers belong to the view and may be stale once
// it has rebuilt its content.
template <typename Widget>
std::vector<Widget*> shown(QWidget& root) {
    std::vector<Widget*> found;
    for (auto* widget : root.findChildren<Widget*>()) {
        if (widget->isVisibleTo(&root)) {
            found.push_back(widget);
        }
    }
    return found;
}

// Null means that no visible widget has this text, which some tests expect for a button that
// should not be offered.
template <typename Widget>
Widget* titled(QWidget& root, const QString& title) {
    for (auto* widget : shown<Widget>(root)) {
        if (widget->text() == title) {
            return widget;
        }
    }
    return nullptr;
}

// The whole window drawn at 2× (the scroll area's page at its full height, so nothing is cut off).
QImage renderWindow(SettingsView& view, int height) {
    view.resize(780, height);
    view.show();
    // One layout pass can ask for another, for instance when wrapped text changes its height, so
    // several passes run before the size is read.
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
    // Twice the size in pixels with a ratio of 2 keeps the drawing in logical units: a view 780
    // wide gives 1560 pixels.
    QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    // The render call draws child widgets but not the view's own window background, so this fill
    // shows wherever no child paints.
    image.fill(Palette::navy());
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

class SettingsWindowTest : public ::testing::Test {
protected:
    std::unique_ptr<HostModel> make(bool withController, bool withUpdater = false) {
        return std::make_unique<HostModel>(HostModel::Services{platform, confirmer,
                                                               withController ? &controller : nullptr,
                                                               withUpdater ? &updater : nullptr},
                                           std::nullopt);
    }
    // Handling the first round of events can queue more, such as layout requests for new widgets;
    // the second round picks those up.
    void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    test::FakeHostPlatform platform;
    test::FakeConfirmer confirmer;
    test::FakeControllerPort controller;
    test::FakeUpdater updater;
};

// Closing only hides the window: the same object is shown again at its old position, on the newly
// asked section.
TEST_F(SettingsWindowTest, OneWindowKeptWhereTheUserLeftIt) {
    auto model = make(true);
    SettingsWindow window(*model);
    window.show(HostSection::iMacs);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Kestrova Settings"));
    EXPECT_EQ(model->section(), HostSection::iMacs);
    window.move(40, 50);
    window.close();
    EXPECT_FALSE(window.isVisible());
    // Taken after closing, so the later comparison counts only what reopening reads. The list of
    // peers has to be fresh each time the window comes up.
    const int reads = controller.peerReads;
    window.show(HostSection::about);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.pos(), QPoint(40, 50));
    EXPECT_EQ(model->section(), HostSection::about);
    EXPECT_GT(controller.peerReads, reads);
    EXPECT_GE(window.minimumSizeHint().width(), 720);
    EXPECT_GE(window.view()->minimumSize().height(), 500);
}

TEST_F(SettingsWindowTest, TheSidebarSelectsASectionAnywhereInItsRow) {
    // Has to come before the model is made, so that the setup row has its dot from the start.
    platform.captureAllowed = false;
    auto model = make(true);
    SettingsView view(*model);
    view.resize(780, 560);
    view.show();
    auto buttons = shown<SidebarButton>(view);
    ASSERT_EQ(buttons.size(), 5U);
    EXPECT_TRUE(buttons[0]->row().selected);
    EXPECT_TRUE(buttons[2]->row().dot);
    // With this width the click further down lands at x 177, y 3, still inside the row but clear
    // of the icon and title.
    EXPECT_EQ(buttons[0]->width(), 180);
    // Far right in the padding, away from the title.
    QTest::mouseClick(buttons[3], Qt::LeftButton, {}, QPoint(buttons[3]->width() - 3, 3));
    EXPECT_EQ(model->section(), HostSection::advanced);
    settle();
    // Searches for the buttons again after settling, since the earlier pointers may belong to the
    // old rows.
    EXPECT_TRUE(shown<SidebarButton>(view)[3]->row().selected);
    EXPECT_NE(titled<QLabel>(view, QStringLiteral("Advanced")), nullptr);
}

TEST_F(SettingsWindowTest, GeneralActsThroughTheModel) {
    // No controller and no updater, so nothing in this half of the test may reach a fake.
    auto model = make(false);
    SettingsView view(*model);
    view.resize(780, 560);
    view.show();
    int closes = 0;
    model->onClosePanel = [&] { ++closes; };
    // Without a controller the switch does not keep a change, and the button does nothing.
    for (auto* row : shown<BrandSwitchRow>(view)) {
        if (row->label()->text() == QStringLiteral("Studio picture")) {
            QTest::mouseClick(row->control(), Qt::LeftButton);
        }
    }
    // The switch is read again only after events have run, which gives the view time to go back to
    // the model's value.
    settle();
    for (auto* row : shown<BrandSwitchRow>(view)) {
        if (row->label()->text() == QStringLiteral("Studio picture")) {
            EXPECT_TRUE(row->isOn());
        }
    }
    titled<BrandButton>(view, QStringLiteral("Stop streaming"))->click();
    EXPECT_EQ(titled<BrandButton>(view, QStringLiteral("Check for updates now")), nullptr)
        << "without an updater there is nothing to check; the note says why";
    EXPECT_NE(titled<QLabel>(view, QString::fromUtf8(HostTexts::noUpdater)), nullptr);
    // Neither the refused switch nor the streaming button may close the panel.
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(updater.checks, 0);

    // The same view on a full set of services: now each of the two clicks has to arrive exactly
    // once.
    auto live = make(true, true);
    SettingsView liveView(*live);
    liveView.show();
    titled<BrandButton>(liveView, QStringLiteral("Stop streaming"))->click();
    titled<BrandButton>(liveView, QStringLiteral("Check for updates now"))->click();
    EXPECT_EQ(controller.calls, std::vector<std::string>{"pauseStreaming"});
    EXPECT_EQ(updater.checks, 1);
}

TEST_F(SettingsWindowTest, ForgettingAnIMacAsksFirstAndTheListFollows) {
    controller.peers = {peer(1, "Studio iMac", 1e9), peer(2, "Office iMac", 2e9)};
    auto model = make(true);
    model->setSection(HostSection::iMacs);
    SettingsView view(*model);
    view.show();
    settle();
    // Searches on every call, because the list changes when an iMac is forgotten and a stored
    // button could be gone.
    auto forgets = [&] {
        std::vector<BrandButton*> found;
        for (auto* button : shown<BrandButton>(view)) {
            if (button->text() == QStringLiteral("Forget")) {
                found.push_back(button);
            }
        }
        return found;
    };
    // The next line takes the second button, so a shorter list must stop the test here.
    ASSERT_EQ(forgets().size(), 2U);
    forgets()[1]->click();
    ASSERT_TRUE(confirmer.waiting());
    confirmer.answer(false);
    settle();
    // After a refusal both entries remain.
    EXPECT_EQ(forgets().size(), 2U);
    forgets()[1]->click();
    confirmer.answer(true);
    settle();
    // A single recorded call shows that the refused click sent nothing and the accepted one was
    // sent once.
    EXPECT_EQ(controller.calls, std::vector<std::string>{"forgetViewer 1"});
    EXPECT_EQ(forgets().size(), 1U);
    EXPECT_EQ(titled<BrandButton>(view, QStringLiteral("Send to the iMac")), nullptr)
        << "without a sharing service one button does the hand-off";
    // No archive was set in this test, so the hand-off button is shown but cannot be pressed.
    EXPECT_FALSE(titled<BrandButton>(view, QStringLiteral("Show in Files"))->isEnabled());
}

TEST_F(SettingsWindowTest, RendersEachSection) {
    controller.peers = {peer(1, "Studio iMac", 1.6e9), peer(2, "Office iMac", 1.7e9),
                        peer(3, "Kitchen iMac", 1.5e9)};
    platform.archive = "/usr/share/kestrova/Kestrova Viewer.zip";
    platform.captureAllowed = false;
    updater.lastCheck = 1.7e9;
    auto model = make(true, true);
    HostStatus status;
    status.viewer = "Office iMac";
    // Matches the key of the second peer, so the page with the list has a connected iMac to draw.
    status.viewerKey = std::vector<std::uint8_t>(32, 2);
    status.link = "Thunderbolt Bridge";
    model->show(status);
    // Each section has its own height, so that a long page is drawn whole and a short one leaves
    // little empty space.
    const std::pair<HostSection, int> sections[] = {{HostSection::general, 1000},
                                                    {HostSection::iMacs, 560},
                                                    {HostSection::setup, 900},
                                                    {HostSection::advanced, 620},
                                                    {HostSection::about, 560}};
    for (const auto& [section, height] : sections) {
        SCOPED_TRACE(HostSections::title(section).toStdString());
        model->setSection(section);
        // A new view for each section, made after the section is set, so nothing from the previous
        // page is left in the picture.
        SettingsView view(*model);
        const QImage image = renderWindow(view, height);
        // The file name comes from the title in lower case with dashes for spaces: "Setup guide"
        // gives settings-setup-guide, and keep adds the extension.
        keep(image, QStringLiteral("settings-") + HostSections::title(section).toLower().replace(' ', '-'));
        // The sidebar on navy, the content on the raised navy.
        EXPECT_EQ(pixelAt(image, {100, height - 40.0}), Palette::navy());
        // The point lies 10 from the right and top edges of the 780 wide view, away from cards and
        // text.
        EXPECT_EQ(pixelAt(image, {770, 10}), Palette::navyRaised());
        // Compares two conditions at once: the setup page must have no card, and every other page
        // at least one.
        EXPECT_EQ(shown<Card>(view).empty(), section == HostSection::setup);
    }
}

} // namespace
} // namespace kestrova
