/*
 * Checks two things on the running system: that a program outside an app folder counts as
 * unsigned, and that settings kept under a former suite name are carried over to the present one.
 * The second test points XDG_CONFIG_HOME at a temporary folder before it opens any settings, so
 * all the paths resolve there and the user's own files stay untouched.
 */
#include "os/standard/Standard.h"

#include "os/process/SelfExecutable.h"
#include "os/settings/Settings.h"
#include "os/standard/StandardSettings.h"
#include "tests/support/TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::TempFolder;

TEST(CodeSignature, TheRunningTestIsUnsigned) {
    // A test program does not run from an app folder.
    EXPECT_FALSE(Standard::selfStaticCode());
    EXPECT_EQ(Standard::codeSignature().summary(), "unsigned");
    EXPECT_FALSE(Standard::codeSignature().signerTag);
    EXPECT_EQ(SelfExecutable::appFolder("/opt/Kestrova.app/bin/kestrova"), "/opt/Kestrova.app");
    EXPECT_EQ(SelfExecutable::appFolder("/usr/bin/kestrova"), std::nullopt);
}

TEST(RenameMigration, TheStandardSettingsFindTheFormerSuiteBesideThem) {
    TempFolder folder;
    ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    std::filesystem::create_directories(folder / "local.vessa.viewer");
    std::ofstream(folder / "local.vessa.viewer/settings.json") << R"({"showStats": true})";

    // Has to come before carryOverSettings, which is given only the former suite's name and writes
    // into the suite opened here.
    StandardSettings::open("com.tolvane.kestrova.viewer", {});
    EXPECT_EQ(StandardSettings::suitePath("local.vessa.viewer"), folder / "local.vessa.viewer/settings.json");
    Standard::carryOverSettings({"showStats"}, "local.vessa.viewer");

    // Opens the new suite's file separately, so the values must have reached the disk.
    const Settings written(folder / "com.tolvane.kestrova.viewer/settings.json", {}, {});
    EXPECT_EQ(written.boolean("showStats"), true);
    // A mark stored beside the carried values records that the carry-over was done.
    EXPECT_EQ(written.boolean("settingsCarriedOverFromVessa"), true);
    ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace kestrova
