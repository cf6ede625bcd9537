/*
 * Clicks through the advanced, setup and about sections without a settings window around them.
 * Each test prepares the fakes, builds a HostModel on them, puts a section on the model and
 * presses its buttons by title. What counts is what reaches the fakes: the calls the controller
 * recorded, or what the platform was asked to open, share or reveal. After a fake changes, the
 * tests refresh the model and build a new section, so that the section starts from the new facts.
 */
#include "core/platform/Brand.h"
#include "host/app/AboutSection.h"
#include "host/app/AdvancedSection.h"
#include "host/app/BrandButton.h"
#include "host/app/BrandSwitch.h"
#include "host/app/BrandSwitchRow.h"
#include "host/app/HostModel.h"
#include "host/app/LinkButton.h"
#include "host/app/SetupSection.h"
#include "tests/fakes/FakeConfirmer.h"
#include "tests/fakes/FakeControllerPort.h"
#include "tests/fakes/FakeHostPlatform.h"
#include "tests/fakes/FakeUpdater.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Returns the first descendant whose text equals the title, hidden ones included, or null. Most
// callers use the result at once, so a title here must match the button's text to the letter,
// ellipsis included.
template <typename Widget>
Widget* titled(QWidget& root, const QString& title) {
    for (auto* widget : root.findChildren<Widget*>()) {
        if (widget->text() == title) {
            return widget;
        }
    }
    return nullptr;
}

// The fakes belong to the fixture and the models to the test bodies, so each model is gone before
// the services it points to.
class SettingsSectionsTest : public ::testing::Test {
protected:
    // A null pointer stands for an absent controller or updater, which is how a test gets a model
    // without one.
    std::unique_ptr<HostModel> make(bool withController, bool withUpdater = false) {
        return std::make_unique<HostModel>(HostModel::Services{platform, confirmer,
                                                               withController ? &controller : nullptr,
                                                               withUpdater ? &updater : nullptr},
                                           std::nullopt);
    }

    test::FakeHostPlatform platform;
    test::FakeConfirmer confirmer;
    test::FakeControllerPort controller;
    test::FakeUpdater updater;
};

TEST_F(SettingsSectionsTest, ForgetAllReachesTheControllerOnlyAfterConfirmation) {
    auto model = make(true);
    AdvancedSection empty(*model);
    // Nobody is paired yet, so there is nothing to forget.
    EXPECT_FALSE(titled<BrandButton>(empty, QStringLiteral("Forget all iMacs…"))->isEnabled());

    controller.peers = {{std::vector<std::uint8_t>(32, 1), "Studio iMac", 1e9}};
    // The peers were set after the model was made; the refresh brings them in before the next
    // section is built.
    model->refresh();
    AdvancedSection section(*model);
    auto* forgetAll = titled<BrandButton>(section, QStringLiteral("Forget all iMacs…"));
    ASSERT_TRUE(forgetAll->isEnabled());
    forgetAll->click();
    EXPECT_TRUE(confirmer.waiting());
    // The click may only raise the question. A call recorded at this point would have forgotten
    // the iMacs without an answer.
    EXPECT_TRUE(controller.calls.empty());
    confirmer.answer(false);
    EXPECT_TRUE(controller.calls.empty());
    // The refusal used up the first question, so a second click is needed before there is one to
    // accept.
    forgetAll->click();
    confirmer.answer(true);
    EXPECT_EQ(controller.calls, std::vector<std::string>{"forgetPairedViewers"});
    EXPECT_TRUE(model->paired().empty());
}

TEST_F(SettingsSectionsTest, AdvancedTroubleshootingAndCompression) {
    auto model = make(true);
    AdvancedSection section(*model);
    titled<BrandButton>(section, QStringLiteral("Reconnect the iMac"))->click();
    titled<BrandButton>(section, QStringLiteral("Copy diagnostics"))->click();
    // Comparing the whole list also shows that copying diagnostics makes no controller call.
    EXPECT_EQ(controller.calls, std::vector<std::string>{"disconnectViewer"});
    EXPECT_FALSE(platform.clipboard.isEmpty());
    // The compression switch is expected to be the only row in this section, so every row found
    // must carry its label. Should none be found, nothing is clicked, and the check after the loop
    // is left to notice it.
    for (auto* row : section.findChildren<BrandSwitchRow*>()) {
        EXPECT_EQ(row->label()->text(), QStringLiteral("Compress frames (LZ4)"));
        EXPECT_TRUE(row->isOn());
        QTest::mouseClick(row->control(), Qt::LeftButton);
    }
    EXPECT_FALSE(model->compression());

    auto without = make(false);
    AdvancedSection alone(*without);
    titled<BrandButton>(alone, QStringLiteral("Reconnect the iMac"))->click();
    // The two calls are the disconnect and the one made by the compression switch. The second
    // model has no controller, so its click must add nothing.
    EXPECT_EQ(controller.calls.size(), 2U);
}

TEST_F(SettingsSectionsTest, SetupButtonsHandOverAndOpenTheDisplaySettings) {
    // Set before the model is made, so the first section needs no refresh to offer the hand-off.
    platform.archive = "/opt/kestrova/resources/Kestrova Viewer.zip";
    platform.canShare = true;
    auto model = make(true);
    SetupSection section(*model);
    titled<BrandButton>(section, QStringLiteral("Send to the iMac"))->click();
    titled<BrandButton>(section, QStringLiteral("Open Displays settings"))->click();
    // Sharing and revealing exclude each other: with a sharing service the archive goes there and
    // no file is shown.
    EXPECT_EQ(platform.shared.size(), 1U);
    EXPECT_TRUE(platform.revealed.empty());
    EXPECT_EQ(platform.displaySettingsOpened, 1);

    platform.canShare = false;
    model->refresh();
    SetupSection revealing(*model);
    titled<BrandButton>(revealing, QStringLiteral("Show in Files"))->click();
    EXPECT_EQ(platform.revealed.size(), 1U) << "without a sharing service the file is shown";

    platform.archive.reset();
    platform.displaySettings = false;
    model->refresh();
    SetupSection bare(*model);
    // Without an archive the button keeps its title and place but cannot be pressed. The same goes
    // for the display settings when the platform has none to open.
    EXPECT_FALSE(titled<BrandButton>(bare, QStringLiteral("Show in Files"))->isEnabled());
    EXPECT_FALSE(titled<BrandButton>(bare, QStringLiteral("Open Displays settings"))->isEnabled());
}

TEST_F(SettingsSectionsTest, AboutChecksForUpdatesAndOpensTheWebsite) {
    auto model = make(true, true);
    int closes = 0;
    // Counts how often the model asks for the panel to close; checking for updates must do so
    // once.
    model->onClosePanel = [&] { ++closes; };
    AboutSection section(*model);
    titled<BrandButton>(section, QStringLiteral("Check for updates"))->click();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(updater.checks, 1);
    const auto links = section.findChildren<LinkButton*>();
    // The link is optional in this section, so it is tested only where one is shown.
    if (!links.empty()) {
        links.front()->click();
        // Guards the call to front() below, which needs an element.
        ASSERT_EQ(platform.opened.size(), 1U);
        EXPECT_EQ(platform.opened.front(), std::string(Brand::website()));
    }
}

} // namespace
} // namespace kestrova
