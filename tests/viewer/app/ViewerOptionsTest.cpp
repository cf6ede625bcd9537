/*
 * Checks how ViewerOptions::load reads its options from a settings file and command-line arguments
 * together. Each table row writes a JSON file into a fresh folder, loads the options through a
 * real Settings object and compares them with the expected ones. The second test writes the
 * settings back and reads them again, to show that command-line values affect the running program
 * without reaching the file.
 */
#include "viewer/app/ViewerOptions.h"

#include "os/settings/Settings.h"
#include "tests/support/TempFolder.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Size = ViewerOptions::Size;

struct Case {
    const char* name;
    // The settings file's JSON object, written before reading.
    std::string stored;
    // Name and value alternate, as on the command line; a name at the end may stand without a
    // value.
    std::vector<std::string> arguments;
    ViewerOptions expected;
};

// Starts from the defaults and applies one change, so a row names just the options that should
// differ.
ViewerOptions with(auto change) {
    ViewerOptions options;
    change(options);
    return options;
}

ViewerOptions loadFrom(const test::TempFolder& folder, const std::string& stored,
                       const std::vector<std::string>& arguments) {
    const auto file = folder / "settings.json";
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before Settings opens the file. A named stream would still be open, perhaps with its text
    // unwritten.
    std::ofstream(file) << stored;
    Settings settings(file, Arguments(arguments), [](std::string_view) {});
    return ViewerOptions::load(settings);
}

// A value that can't be read leaves its option at the default instead of failing the load. Port
// 70000, for example, is beyond 65535, so that row expects plain ViewerOptions.
TEST(ViewerOptionsTest, ReadsEachOptionAsTheTableSays) {
    const std::vector<Case> cases = {
        {"nothing stored gives every default", "{}", {}, ViewerOptions{}},
        {"a port beyond 16 bits", "{}", {"-port", "70000"}, ViewerOptions{}},
        {"a port that is no number", "{}", {"-port", "abc"}, ViewerOptions{}},
        {"a port with a plus", "{}", {"-port", "+80"}, with([](auto& o) { o.port = 80; })},
        {"a port stored as a number reads as its digits", R"({"port": 5900})", {}, with([](auto& o) {
             // The JSON holds a number here, not a string; both forms have to give the same port.
             o.port = 5900;
         })},
        {"an empty port", "{}", {"-port", ""}, ViewerOptions{}},
        {"an upper-case size", "{}", {"-size", "2560X1440"}, with([](auto& o) {
             // The separator may be an upper-case X.
             o.size = Size{2560, 1440};
         })},
        {"a size with one number", "{}", {"-size", "2560x"}, ViewerOptions{}},
        {"a size with three numbers", "{}", {"-size", "2560x1440x1"}, ViewerOptions{}},
        {"a size with a piece that is no number drops the piece",
         "{}",
         {"-size", "2560xax1440"},
         with([](auto& o) {
             // The piece "a" is dropped first and the rest counted, leaving two numbers and so a
             // valid size. With 2560x1440x1 three numbers remain, and the size is refused.
             o.size = Size{2560, 1440};
         })},
        {"scale 3 is no scale", "{}", {"-scale", "3"}, ViewerOptions{}},
        {"scale 2", R"({"scale": 2})", {}, with([](auto& o) { o.scale = 2; })},
        {"audio NO", "{}", {"-audio", "NO"}, with([](auto& o) { o.audio = false; })},
        {"stored false", R"({"studio": false, "trueColour": false})", {}, with([](auto& o) {
             o.studio = false;
             o.trueColour = false;
         })},
        {"booleans read y, t and digits as true",
         "{}",
         {"-windowed", "y", "-audio", "t", "-studio", "1"},
         with([](auto& o) { o.windowed = true; })},
        {"booleans read other text as false",
         "{}",
         {"-windowed", "no", "-audio", "0", "-studio", "nah"},
         with([](auto& o) {
             // Audio and studio are on by default, so text read as false shows up in them.
             // Windowed is off by default, and its "no" leaves nothing to change.
             o.audio = false;
             o.studio = false;
         })},
        {"a bare switch at the end is true", "{}", {"-windowed"}, with([](auto& o) { o.windowed = true; })},
        {"an empty host is no host", R"({"host": ""})", {}, ViewerOptions{}},
        {"the command line goes over the file",
         R"({"host": "stored.local", "port": "1"})",
         {"-host", "10.0.0.2"},
         with([](auto& o) {
             // The two sources are merged option by option: the host comes from the command line,
             // while the port, not given there, still comes from the file.
             o.host = "10.0.0.2";
             o.port = 1;
         })},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A folder for each row, so that no row reads the file of the one before.
        test::TempFolder folder;
        const ViewerOptions options = loadFrom(folder, row.stored, row.arguments);
        // Compared field by field, so that a failure names the option that differs.
        EXPECT_EQ(options.host, row.expected.host);
        EXPECT_EQ(options.port, row.expected.port);
        EXPECT_EQ(options.windowed, row.expected.windowed);
        EXPECT_EQ(options.size, row.expected.size);
        EXPECT_EQ(options.scale, row.expected.scale);
        EXPECT_EQ(options.audio, row.expected.audio);
        EXPECT_EQ(options.trueColour, row.expected.trueColour);
        EXPECT_EQ(options.studio, row.expected.studio);
    }
}

TEST(ViewerOptionsTest, CommandLineValuesAreNeverStored) {
    test::TempFolder folder;
    const auto file = folder / "settings.json";
    std::ofstream(file) << R"({"port": "47000"})";
    {
        // The block ends this object's life before the file is read again, so the second Settings
        // has just the file to go by.
        Settings settings(file, Arguments(std::vector<std::string>{"-port", "80", "-windowed", "YES"}),
                          [](std::string_view) {});
        EXPECT_EQ(ViewerOptions::load(settings).port, 80);
        settings.set("showStats", true); // a write for another reason keeps the stored values only
    }
    // Opened without arguments: whatever it returns was stored.
    Settings reread(file, Arguments(), [](std::string_view) {});
    EXPECT_EQ(reread.string("port"), "47000");
    // An absent value is expected, not a stored false: the switch must leave no trace in the file.
    EXPECT_FALSE(reread.stored("windowed").has_value());
    EXPECT_EQ(ViewerOptions::load(reread).port, 47000);
}

} // namespace
} // namespace kestrova
