#include "core/platform/LoginItem.h"

#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::LogCapture;
using test::TempFolder;

class FakeAutostart : public Autostart {
public:
    bool available = true;
    bool enabled = false;
    std::optional<std::string> failure;
    int calls = 0;

    bool isAvailable() const override { return available; }
    bool isEnabled() const override { return enabled; }
    std::optional<std::string> setEnabled(bool on) override {
        ++calls;
        if (failure) {
            return failure;
        }
        enabled = on;
        return std::nullopt;
    }
};

const std::filesystem::path prefix = "/opt/kestrova";
const std::filesystem::path installed = "/opt/kestrova/Kestrova.app";

TEST(LoginItem, FirstRunDecisions) {
    struct Case {
        const char* what;
        bool available;
        std::optional<std::filesystem::path> folder;
        std::optional<bool> configured;
        std::optional<std::string> storedSigner;
        bool enabledBefore;
        std::optional<std::string> tag;
        std::optional<std::string> failure;
        // expected
        bool enabledAfter;
        int calls;
        std::optional<bool> configuredAfter;
        std::optional<std::string> signerAfter;
        std::vector<std::string> log;
    };
    const std::string enabledLine = "Open at login: enabled";
    const std::string againLine = "Open at login: enabled again for the new code signature";
    const Case cases[] = {
        {"no autostart available",
         false,
         installed,
         std::nullopt,
         "old",
         false,
         "new",
         std::nullopt,
         false,
         0,
         std::nullopt,
         "old",
         {}},
        {"not inside the install prefix",
         true,
         "/home/u/Kestrova.app",
         std::nullopt,
         std::nullopt,
         false,
         "tag",
         std::nullopt,
         false,
         0,
         std::nullopt,
         std::nullopt,
         {}},
        {"a folder that only begins like the prefix",
         true,
         "/opt/kestrova-old/Kestrova.app",
         std::nullopt,
         std::nullopt,
         false,
         "tag",
         std::nullopt,
         false,
         0,
         std::nullopt,
         std::nullopt,
         {}},
        {"not in an app folder",
         true,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false,
         "tag",
         std::nullopt,
         false,
         0,
         std::nullopt,
         std::nullopt,
         {}},
        {"first run",
         true,
         installed,
         std::nullopt,
         std::nullopt,
         false,
         "tag",
         std::nullopt,
         true,
         1,
         true,
         "tag",
         {enabledLine}},
        {"first run of an unsigned build",
         true,
         installed,
         false,
         std::nullopt,
         false,
         std::nullopt,
         std::nullopt,
         true,
         1,
         true,
         std::nullopt,
         {enabledLine}},
        {"first run, registering fails",
         true,
         installed,
         std::nullopt,
         std::nullopt,
         false,
         "tag",
         "no space",
         false,
         1,
         true,
         std::nullopt,
         {"Open at login: no space"}},
        {"configured and enabled",
         true,
         installed,
         true,
         "old",
         true,
         "tag",
         std::nullopt,
         true,
         0,
         true,
         "tag",
         {}},
        {"configured, off, same signer",
         true,
         installed,
         true,
         "tag",
         false,
         "tag",
         std::nullopt,
         false,
         0,
         true,
         std::nullopt,
         {}},
        {"configured, turned off by the user",
         true,
         installed,
         true,
         std::nullopt,
         false,
         "tag",
         std::nullopt,
         false,
         0,
         true,
         std::nullopt,
         {}},
        {"configured, off, another signer",
         true,
         installed,
         true,
         "old",
         false,
         "new",
         std::nullopt,
         true,
         1,
         true,
         "new",
         {againLine}},
        {"configured, off, another signer, registering fails",
         true,
         installed,
         true,
         "old",
         false,
         "new",
         "denied",
         false,
         1,
         true,
         std::nullopt,
         {"Open at login: denied"}},
        {"configured, off, now unsigned",
         true,
         installed,
         true,
         "old",
         false,
         std::nullopt,
         std::nullopt,
         false,
         0,
         true,
         std::nullopt,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        Settings settings(folder / "s.json", {}, {});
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
    EXPECT_FALSE(settings.stored(LoginItem::signerKey));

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
    autostart.enabled = true;
    LoginItem item(settings, autostart, "tag", installed, prefix);
    EXPECT_FALSE(item.isAvailable());
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(item.setEnabled(true));
    EXPECT_EQ(autostart.calls, 0);
    EXPECT_EQ(settings.string(LoginItem::signerKey), "kept");
}

} // namespace
} // namespace kestrova
