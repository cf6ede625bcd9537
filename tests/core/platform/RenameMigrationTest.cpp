/*
 * Runs the carry-over of settings from a former file to a standard one and checks what ends up
 * stored. A table drives the first test: each row builds both sides in a fresh temporary folder,
 * calls carryOver once for one key, then looks at the marker, the key and the former file. The
 * second test separates a stored value from one given as an argument.
 */
#include "core/platform/RenameMigration.h"

#include "tests/support/TempFolder.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::TempFolder;
using Value = Settings::Value;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RenameMigration, CarriesEachMissingKeyOverOnce) {
    // formerExists tells a missing former file from one that merely lacks the key; formerValue is
    // empty in both.
    struct Case {
        const char* what;
        std::optional<Value> marker;
        std::optional<Value> standardValue;
        std::optional<Value> formerValue; // nothing: no former settings at all
        bool formerExists;
        std::optional<Value> expected;
    };
    const Case cases[] = {
        {"first launch copies", std::nullopt, std::nullopt, Value(false), true, Value(false)},
        {"a standard value is kept", std::nullopt, Value(true), Value(false), true, Value(true)},
        {"a second launch copies nothing", Value(true), std::nullopt, Value(false), true, std::nullopt},
        {"no former settings", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt},
        {"former settings without the key", std::nullopt, std::nullopt, std::nullopt, true, std::nullopt},
        {"the value keeps its type", std::nullopt, std::nullopt, Value({{"a", Value::array({1, "x"})}}), true,
         Value({{"a", Value::array({1, "x"})}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        Settings standard(folder / "new/settings.json", {}, {});
        // A marker set beforehand stands for an earlier launch: with it, the former false must not
        // be copied and the key stays unset.
        if (c.marker) {
            standard.set(RenameMigration::marker, *c.marker);
        }
        if (c.standardValue) {
            standard.set("playSoundOnViewer", *c.standardValue);
        }
        const auto formerFile = folder / "old/settings.json";
        if (c.formerExists) {
            std::filesystem::create_directories(formerFile.parent_path());
            // The extra key shows that only the listed keys are carried.
            Value document = Value::object();
            document["unrelated"] = 1;
            if (c.formerValue) {
                document["playSoundOnViewer"] = *c.formerValue;
            }
            // The temporary stream closes at the end of this statement, so the file is complete
            // before it is read below.
            std::ofstream(formerFile) << document.dump();
        }
        const std::string formerBefore = c.formerExists ? readFile(formerFile) : "";
        const Settings former = Settings::readOnly(formerFile);

        RenameMigration::carryOver(standard, c.formerExists ? &former : nullptr, {"playSoundOnViewer"});

        // Expected in every row, even with a null former: the marker records that the carry-over
        // ran, not that it copied something.
        EXPECT_EQ(standard.boolean(RenameMigration::marker), true);
        EXPECT_EQ(standard.stored("playSoundOnViewer"), c.expected);
        EXPECT_FALSE(standard.stored("unrelated"));
        if (c.formerExists) {
            EXPECT_EQ(readFile(formerFile), formerBefore);
        }
    }
}

TEST(RenameMigration, AValueGivenOnlyOnTheCommandLineDoesNotStopTheCarryOver) {
    TempFolder folder;
    // The argument says NO while nothing is stored, so the former true must still be written to
    // the stored settings.
    Settings standard(folder / "new.json", Arguments(std::vector<std::string>{"-showStats", "NO"}), {});
    std::ofstream(folder / "old.json") << R"({"showStats": true})";
    const Settings former = Settings::readOnly(folder / "old.json");
    RenameMigration::carryOver(standard, &former, {"showStats"});
    EXPECT_EQ(standard.stored("showStats"), Value(true));
}

} // namespace
} // namespace kestrova
