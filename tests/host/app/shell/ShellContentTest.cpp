/*
 * Checks the shell's small decisions by calling them directly, without starting the program: which
 * mode the switches choose, when the login item is turned off, how the start line reads, when the
 * setup guide opens, and what the tray shows. Most tests walk a table of cases, with SCOPED_TRACE
 * naming the one that fails. FakeAutostart stands in for the desktop's autostart and counts the
 * calls made to it.
 */
#include "core/platform/LoginItem.h"
#include "host/app/shell/HostCommandLine.h"
#include "host/app/shell/LaunchFacts.h"
#include "host/app/shell/QtTrayItem.h"
#include "host/app/shell/TrayLook.h"
#include "os/settings/Settings.h"
#include "tests/fakes/FakeAutostart.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(HostCommandLine, TheModeComesFromTheSwitches) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        HostCommandLine::Mode mode;
        // Stays empty in every mode but renderInterface.
        std::string folder;
    };
    using Mode = HostCommandLine::Mode;
    // Removal wins even when it comes after a complete -renderInterface, and its value is not
    // consulted: NO still removes. Rendering needs a folder that is not empty; without one the
    // start is a normal one.
    const Case cases[] = {
        {"nothing", {}, Mode::normal, ""},
        {"a bare removeLoginItem", {"-removeLoginItem"}, Mode::removeLoginItem, ""},
        {"removeLoginItem with a value", {"-removeLoginItem", "NO"}, Mode::removeLoginItem, ""},
        {"removeLoginItem wins",
         {"-renderInterface", "/tmp/x", "-removeLoginItem", "1"},
         Mode::removeLoginItem,
         ""},
        {"renderInterface with a folder",
         {"-renderInterface", "/tmp/shots"},
         Mode::renderInterface,
         "/tmp/shots"},
        {"renderInterface without a value", {"-renderInterface"}, Mode::normal, ""},
        {"renderInterface with an empty value", {"-renderInterface", ""}, Mode::normal, ""},
        {"other switches", {"-port", "0", "-testPause", "3"}, Mode::normal, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HostCommandLine line = HostCommandLine::read(Arguments(c.arguments));
        EXPECT_EQ(line.mode, c.mode);
        EXPECT_EQ(line.folder, std::filesystem::path(c.folder));
    }
}

TEST(HostCommandLine, RemovingTheLoginItemTurnsItOffOnlyWhenItIsOn) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        test::TempFolder folder;
        Settings settings(folder / "settings.json", Arguments(), [](std::string_view) {});
        test::FakeAutostart autostart;
        autostart.enabled = on;
        LoginItem item(settings, autostart, "tag", folder / "Kestrova.app", folder.path());
        HostCommandLine::removeLoginItem(item);
        EXPECT_FALSE(autostart.enabled);
        // The count is what tells the two cases apart: enabled ends up false either way, but an
        // item that is already off must not be switched again.
        EXPECT_EQ(autostart.calls, on ? 1 : 0);
    }
}

TEST(LaunchFacts, TheStartLine) {
    EXPECT_EQ(LaunchFacts::startLine("17", "team ABC", true),
              "Kestrova build 17 started (team ABC); Screen capture permission: granted");
    EXPECT_EQ(LaunchFacts::startLine(std::nullopt, "ad hoc", false),
              "Kestrova build ? started (ad hoc); Screen capture permission: refused (not an X11 session; "
              "Wayland cannot be captured)");
    // An empty build number reads the same as a missing one, as a question mark.
    EXPECT_EQ(LaunchFacts::startLine("", "unsigned", true),
              "Kestrova build ? started (unsigned); Screen capture permission: granted");
    EXPECT_EQ(LaunchFacts::startError("no X server"), "Kestrova can\u2019t start on this Mac: no X server");
}

// All four combinations: the guide stays closed only when both arguments are true.
TEST(LaunchFacts, TheSetupGuideRule) {
    EXPECT_TRUE(LaunchFacts::opensSetupGuide(false, true));
    EXPECT_TRUE(LaunchFacts::opensSetupGuide(false, false));
    EXPECT_TRUE(LaunchFacts::opensSetupGuide(true, false));
    EXPECT_FALSE(LaunchFacts::opensSetupGuide(true, true));
}

TEST(TrayLook, IconAndToolTipFollowTheStatus) {
    struct Case {
        const char* name;
        std::optional<std::string> viewer;
        bool paused;
        bool dimmed;
        QString toolTip;
    };
    // The two results depend on different things. Dimming follows the viewer alone, so a paused
    // stream with a viewer keeps the full icon, while the tool tip puts the pause first. A line
    // break in a viewer's name becomes a space, so a name cannot add a line of its own to the tip.
    const Case cases[] = {
        {"waiting", std::nullopt, false, true, QStringLiteral("Kestrova: waiting for an iMac")},
        {"streaming", "Desk iMac", false, false, QStringLiteral("Kestrova: showing this Mac on Desk iMac")},
        {"paused", "Desk iMac", true, false, QStringLiteral("Kestrova: streaming paused")},
        {"paused without a viewer", std::nullopt, true, true, QStringLiteral("Kestrova: streaming paused")},
        {"a name with a control character", std::string("Desk\nFake line"), false, false,
         QStringLiteral("Kestrova: showing this Mac on Desk Fake line")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostStatus status;
        status.viewer = c.viewer;
        status.paused = c.paused;
        const TrayLook look = TrayLook::of(status);
        EXPECT_EQ(look.dimmed, c.dimmed);
        EXPECT_EQ(look.toolTip, c.toolTip);
    }
}

TEST(TrayLook, ALongNameIsCutShort) {
    HostStatus status;
    status.viewer = std::string(200, 'a');
    const QString tip = TrayLook::of(status).toolTip;
    // The limit is for the whole tip, not just the name: 200 letters have to shrink until they and
    // the text before them stay under 120 characters.
    EXPECT_LT(tip.size(), 120);
    // U+2026 is the ellipsis, which marks the cut at the very end.
    EXPECT_TRUE(tip.endsWith(QChar(0x2026)));
}

TEST(QtTrayItem, ALeftClickAndTheContextClickBothToggleThePanel) {
    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        bool toggles;
    };
    // These are all the reasons Qt can give, so each click that must leave the panel alone is
    // covered too.
    const Case cases[] = {
        {QSystemTrayIcon::Trigger, true},      {QSystemTrayIcon::Context, true},
        {QSystemTrayIcon::DoubleClick, false}, {QSystemTrayIcon::MiddleClick, false},
        {QSystemTrayIcon::Unknown, false},
    };
    for (const Case& c : cases) {
        // The reason is traced as a number, since the enum has no text of its own for gtest to
        // print.
        SCOPED_TRACE(static_cast<int>(c.reason));
        EXPECT_EQ(QtTrayItem::toggles(c.reason), c.toggles);
    }
}

TEST(QtTrayItem, TheDimmedIconIsFainterThanTheFullOne) {
    // Both icons are drawn at the same size, which lets the loops below use one set of bounds for
    // the two images.
    const QImage full = QtTrayItem::icon(false).pixmap(QSize(48, 48)).toImage();
    const QImage dimmed = QtTrayItem::icon(true).pixmap(QSize(48, 48)).toImage();
    ASSERT_FALSE(full.isNull());
    ASSERT_FALSE(dimmed.isNull());
    int fullAlpha = 0;
    int dimmedAlpha = 0;
    for (int y = 0; y < full.height(); ++y) {
        for (int x = 0; x < full.width(); ++x) {
            // The strongest pixel is compared rather than an average, so the clear area around the
            // drawing does not affect the result.
            fullAlpha = std::max(fullAlpha, qAlpha(full.pixel(x, y)));
            dimmedAlpha = std::max(dimmedAlpha, qAlpha(dimmed.pixel(x, y)));
        }
    }
    EXPECT_EQ(fullAlpha, 255);
    // Of 255, this allows roughly a quarter to five eighths: fainter than the full icon, yet still
    // visible.
    EXPECT_GT(dimmedAlpha, 60);
    EXPECT_LT(dimmedAlpha, 160);
}

} // namespace
} // namespace kestrova
