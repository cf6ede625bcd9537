/*
 * Tests when the app registers itself to open at login, using a fake autostart and a settings file
 * in a temporary folder. Two settings carry the state from run to run: one says that the first-run
 * decision was made, the other holds the tag of the signer under which opening at login was
 * enabled. The first-run call weighs both against the current tag and the autostart's state, and
 * turning the item off by hand clears the signer so that later runs respect it.
 */
#include "core/platform/LoginItem.h"

#include "tests/fakes/FakeAutostart.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::FakeAutostart;
using test::LogCapture;
using test::TempFolder;

const std::filesystem::path prefix = "/opt/kestrova";
const std::filesystem::path installed = "/opt/kestrova/Kestrova.app";

// An unavailable autostart, no app folder or a folder outside the prefix ends the decision at
// once, with both settings left as they were. Otherwise an unconfigured app is registered, and a
// configured one is registered again if it is off and its stored signer differs from the current
// tag.
TEST(LoginItem, FirstRunDecisions) {
    struct Case {
        const char* what;
        bool available;
        // Empty when the program does not run from an app folder.
        std::optional<std::filesystem::path> folder;
        // Empty means never stored; the unsigned first-run case shows that a stored false is
        // treated the same way.
        std::optional<bool> configured;
        // A signer left in the settings while autostart is off suggests that the registration was
        // lost and not switched off, since switching off removes it.
        std::optional<std::string> storedSigner;
        bool enabledBefore;
        // Empty for an unsigned build. Such a build can still be registered on its first run, but
        // stores no signer and is not registered again later.
        std::optional<std::string> tag;
        // The message with which the fake refuses to register; it is expected in the log after
        // "Open at login: ".
        std::optional<std::string> failure;
        // expected
        bool enabledAfter;
        // Counts calls to the fake, which tells a decision to do nothing (0) from an attempt that
        // failed (1); both leave it disabled.
        int calls;
        // Becomes true even when registering fails, so the next start does not count as a first
        // run again.
        std::optional<bool> configuredAfter;
        // Kept up to date while the item is enabled: "old" turns into "tag" without a new
        // registration. When the item ends up off, the signer is cleared, so a failed attempt is
        // not repeated at every start.
        std::optional<std::string> signerAfter;
        std::vector<std::string> log;
    };
    const std::string enabledLine = "Open at login: enabled";
    const std::string againLine = "Open at login: enabled again for the new code signature";
    // The folder must lie inside the prefix by whole path components:
    // "/opt/kestrova-old/Kestrova.app" begins with the same characters as "/opt/kestrova" but is
    // not inside it.
    const Case cases[] = {
        {.what = "no autostart available",
         .available = false,
         .folder = installed,
         .configured = std::nullopt,
         .storedSigner = "old",
         .enabledBefore = false,
         .tag = "new",
         .failure = std::nullopt,
         .enabledAfter = false,
         .calls = 0,
         .configuredAfter = std::nullopt,
         .signerAfter = "old",
         .log = {}},
        {.what = "not inside the install prefix",
         .available = true,
         .folder = "/home/u/Kestrova.app",
         .configured = std::nullopt,
         .storedSigner = std::nullopt,
         .enabledBefore = false,
         .tag = "tag",
         .failure = std::nullopt,
         .enabledAfter = false,
         .calls = 0,
         .configuredAfter = std::nullopt,
         .signerAfter = std::nullopt,
         .log = {}},
        {.what = "a folder that only begins like the prefix",
         .available = true,
         .folder = "/opt/kestrova-old/Kestrova.app",
         .configured = std::nullopt,
         .storedSigner = std::nullopt,
         .enabledBefore = false,
         .tag = "tag",
         .failure = std::nullopt,
         .enabledAfter = false,
         .calls = 0,
         .configuredAfter = std::nullopt,
         .signerAfter = std::nullopt,
         .log = {}},
        {.what = "not in an app folder",
         .available = true,
         .folder = std::nullopt,
         .configured = std::nullopt,
         .storedSigner = std::nullopt,
         .enabledBefore = false,
         .tag = "tag",
         .failure = std::nullopt,
         .enabledAfter = false,
         .calls = 0,
         .configuredAfter = std::nullopt,
         .signerAfter = std::nullopt,
         .log = {}},
        {.what = "first run",
         .available = true,
         .folder = installed,
         .configured = std::nullopt,
         .storedSigner = std::nullopt,
         .enabledBefore = false,
         .tag = "tag",
         .failure = std::nullopt,
         .enabledAfter = true,
         .calls = 1,
         .configuredAfter = true,
         .signerAfter = "tag",
         .log = {enabledLine}},
        {.what = "first run of an unsigned build",
         .available = true,
         .folder = installed,
         .configured = false,
         .storedSigner = std::nullopt,
         .enabledBefore = false,
         .tag = std::nullopt,
         .failure = std::nullopt,
         .enabledAfter = true,
         .calls = 1,
         .configuredAfter = true,
         .signerAfter = std::nullopt,
         .log = {enabledLine}},
        {.what = "first run, registering fails",
         .available = true,
         .folder = installed,
         .configured = std::nullopt,
         .storedSigner = std::nullopt,
         .enabledBefore = false,
         .tag = "tag",
         .failure = "no space",
         .enabledAfter = false,
         .calls = 1,
         .configuredAfter = true,
         .signerAfter = std::nullopt,
         .log = {"Open at login: no space"}},
        {.what = "configured and enabled",
         .available = true,
         .folder = installed,
         .configured = true,
         .storedSigner = "old",
         .enabledBefore = true,
         .tag = "tag",
         .failure = std::nullopt,
         .enabledAfter = true,
         .calls = 0,
         .configuredAfter = true,
         .signerAfter = "tag",
         .log = {}},
        {.what = "configured, off, same signer",
         .available = true,
         .folder = installed,
         .configured = true,
         .storedSigner = "tag",
         .enabledBefore = false,
         .tag = "tag",
         .failure = std::nullopt,
         .enabledAfter = false,
         .calls = 0,
         .configuredAfter = true,
         .signerAfter = std::nullopt,
         .log = {}},
        {.what = "configured, turned off by the user",
         .available = true,
         .folder = installed,
         .configured = true,
         .storedSigner = std::nullopt,
         .enabledBefore = false,
         .tag = "tag",
         .failure = std::nullopt,
         .enabledAfter = false,
         .calls = 0,
         .configuredAfter = true,
         .signerAfter = std::nullopt,
         .log = {}},
        {.what = "configured, off, another signer",
         .available = true,
         .folder = installed,
         .configured = true,
         .storedSigner = "old",
         .enabledBefore = false,
         .tag = "new",
         .failure = std::nullopt,
         .enabledAfter = true,
         .calls = 1,
         .configuredAfter = true,
         .signerAfter = "new",
         .log = {againLine}},
        {.what = "configured, off, another signer, registering fails",
         .available = true,
         .folder = installed,
         .configured = true,
         .storedSigner = "old",
         .enabledBefore = false,
         .tag = "new",
         .failure = "denied",
         .enabledAfter = false,
         .calls = 1,
         .configuredAfter = true,
         .signerAfter = std::nullopt,
         .log = {"Open at login: denied"}},
        {.what = "configured, off, now unsigned",
         .available = true,
         .folder = installed,
         .configured = true,
         .storedSigner = "old",
         .enabledBefore = false,
         .tag = std::nullopt,
         .failure = std::nullopt,
         .enabledAfter = false,
         .calls = 0,
         .configuredAfter = true,
         .signerAfter = std::nullopt,
         .log = {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        Settings settings(folder / "s.json", {}, {});
        // Written only if the case gives a value, so that a setting never stored stays distinct
        // from a stored false.
        if (c.configured) {
            settings.set(LoginItem::configuredKey, *c.configured);
        }
        if (c.storedSigner) {
            settings.set(LoginItem::signerKey, *c.storedSigner);
        }
        FakeAutostart autostart;
        autostart.available = c.available;
        autostart.enabled = c.enabledBefore;
        autostart.failure = c.failure;
        // Works on the same settings and autostart objects that are examined after the call.
        LoginItem item(settings, autostart, c.tag, c.folder, prefix);
        LogCapture log;

        item.enableOnFirstRun();

        EXPECT_EQ(autostart.enabled, c.enabledAfter);
        EXPECT_EQ(autostart.calls, c.calls);
        EXPECT_EQ(settings.boolean(LoginItem::configuredKey), c.configuredAfter);
        EXPECT_EQ(settings.string(LoginItem::signerKey), c.signerAfter);
        EXPECT_EQ(log.lines(), c.log);
    }
}

// Follows one user's choice over two starts: the first run enables the item, the user turns it
// off, and the next start has to leave it off.
TEST(LoginItem, TurningItOffForgetsTheSignerSoLaterRunsLeaveItOff) {
    TempFolder folder;
    Settings settings(folder / "s.json", {}, {});
    FakeAutostart autostart;
    LoginItem item(settings, autostart, "tag", installed, prefix);
    item.enableOnFirstRun();
    ASSERT_TRUE(item.isEnabled());
    EXPECT_EQ(settings.string(LoginItem::signerKey), "tag");

    EXPECT_TRUE(item.setEnabled(false));
    EXPECT_FALSE(item.isEnabled());
    // Asks whether a value is stored at all, as the key has to be gone and not merely changed.
    EXPECT_FALSE(settings.stored(LoginItem::signerKey));

    // A second item over the same settings and autostart plays the next start. It finds the app
    // configured, the item off and no signer, which is the state of a deliberate switch-off.
    LoginItem nextRun(settings, autostart, "tag", installed, prefix);
    nextRun.enableOnFirstRun();
    EXPECT_FALSE(autostart.enabled);
}

TEST(LoginItem, WithoutAutostartNothingIsEnabledOrTouched) {
    TempFolder folder;
    Settings settings(folder / "s.json", {}, {});
    settings.set(LoginItem::signerKey, "kept");
    FakeAutostart autostart;
    autostart.available = false;
    // The fake claims to be enabled while unavailable, so isEnabled has to take availability into
    // account and not just pass on the flag.
    autostart.enabled = true;
    LoginItem item(settings, autostart, "tag", installed, prefix);
    EXPECT_FALSE(item.isAvailable());
    EXPECT_FALSE(item.isEnabled());
    // The refusal happens before the autostart is called, and the stored signer survives it,
    // unlike when the item is turned off.
    EXPECT_FALSE(item.setEnabled(true));
    EXPECT_EQ(autostart.calls, 0);
    EXPECT_EQ(settings.string(LoginItem::signerKey), "kept");
}

} // namespace
} // namespace kestrova
