/*
 * Exercises Settings against real files in temporary folders, and Base64 on its own. Most tests
 * write through one Settings object and then read the file through another, so that they check
 * what reached the disk and not what is held in memory. Reports collects the lines that Settings
 * passes to its report callback, which lets the failure tests check both the wording and the
 * number of reports.
 */
#include "os/settings/Settings.h"

#include "os/settings/Base64.h"
#include "tests/support/TempFolder.h"

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::TempFolder;

// Returns the raw bytes, or an empty string if the file can't be opened.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Reports {
    std::vector<std::string> lines;
    // The returned callback holds a pointer to this object, so the Reports must stay in place and
    // outlive the Settings that was given the callback.
    Settings::Report sink() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
};

TEST(Settings, ValuesSurviveReopeningInAPrivateFile) {
    TempFolder folder;
    // The "app" folder does not exist yet, so Settings has to create it. That is why the folder's
    // mode is checked below as well as the file's.
    const auto file = folder / "app/settings.json";
    {
        Settings settings(file, {}, {});
        settings.set("name", "Studio iMac");
        settings.set("count", 3);
        settings.set("ratio", 0.25);
        settings.set("on", false);
        // Zero and bytes from 250 up can't be kept as plain JSON text, so they show that the blob
        // is encoded on the way in and decoded on the way out.
        const std::vector<std::uint8_t> blob{0, 1, 2, 250, 251, 252, 253};
        settings.set("blob", Settings::dataValue(blob));
        settings.set("when", Settings::dateValue(1700000000.5));
        settings.set("gone", 1);
        settings.remove("gone");
    }
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // st_mode also holds the file type, so the mask leaves just the permission bits: read and
    // write for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);

    const Settings reopened(file, {}, {});
    EXPECT_EQ(reopened.string("name"), "Studio iMac");
    EXPECT_EQ(reopened.integer("count"), 3);
    EXPECT_EQ(reopened.number("ratio"), 0.25);
    EXPECT_EQ(reopened.boolean("on"), false);
    EXPECT_EQ(reopened.data("blob"), (std::vector<std::uint8_t>{0, 1, 2, 250, 251, 252, 253}));
    EXPECT_EQ(reopened.date("when"), 1700000000.5);
    EXPECT_FALSE(reopened.stored("gone"));
}

TEST(Settings, AValueOfAnotherTypeReadsAsAbsent) {
    TempFolder folder;
    Settings settings(folder / "s.json", {}, {});
    settings.set("text", "hello");
    settings.set("flag", true);
    settings.set("whole", 7);
    settings.set("fraction", 1.5);
    settings.set("list", Settings::Value::array({1, 2}));
    // The "*" is outside the Base64 alphabet, so this is a valid string that must not decode as
    // data.
    settings.set("notBase64", "a*b=");

    EXPECT_EQ(settings.boolean("text"), std::nullopt);
    EXPECT_EQ(settings.integer("text"), std::nullopt);
    EXPECT_EQ(settings.string("flag"), std::nullopt);
    EXPECT_EQ(settings.integer("flag"), std::nullopt);
    EXPECT_EQ(settings.boolean("whole"), std::nullopt);
    // Reading widens in one direction: the stored 7 also reads as 7.0, while 1.5 below is refused
    // as an integer and not rounded.
    EXPECT_EQ(settings.number("whole"), 7.0);
    EXPECT_EQ(settings.integer("fraction"), std::nullopt);
    EXPECT_EQ(settings.string("list"), std::nullopt);
    EXPECT_EQ(settings.data("notBase64"), std::nullopt);
    EXPECT_EQ(settings.data("flag"), std::nullopt);
    EXPECT_EQ(settings.date("text"), std::nullopt);
    EXPECT_EQ(settings.string("missing"), std::nullopt);
}

TEST(Settings, ArgumentsHideStoredValuesAndAreNeverWritten) {
    TempFolder folder;
    const auto file = folder / "s.json";
    {
        Settings settings(file, {}, {});
        settings.set("port", 47810);
        settings.set("studio", true);
    }
    Settings settings(
        file, Arguments(std::vector<std::string>{"-port", "5000", "-studio", "nonsense", "-extra"}), {});
    EXPECT_EQ(settings.integer("port"), 5000);
    EXPECT_EQ(settings.boolean("studio"), std::nullopt); // the argument hides the stored true
    // stored looks past the arguments to the saved value, which is still there under the 5000 that
    // integer returns.
    EXPECT_EQ(settings.stored("port"), Settings::Value(47810));
    // The argument "5000" is well-formed Base64, yet it isn't read as data, and the stored number
    // is no data either.
    EXPECT_EQ(settings.data("port"), std::nullopt);

    // Setting an unrelated key makes the file be written while the arguments are in force. The
    // file must then hold the old port and studio, and no "extra".
    settings.set("other", 1);
    const Settings::Value written = Settings::Value::parse(readFile(file));
    EXPECT_EQ(written, Settings::Value({{"port", 47810}, {"studio", true}, {"other", 1}}));
}

TEST(Settings, AFailedWriteKeepsTheValueAndIsReportedThenALaterWriteSavesIt) {
    TempFolder folder;
    // A file where the settings folder should be: no one, not even root, can create the folder.
    const auto blocker = folder / "blocked";
    // The temporary stream closes at the end of the statement, so the blocking file is on disk
    // before Settings tries to create a folder there.
    std::ofstream(blocker) << "in the way";
    Reports reports;
    Settings settings(blocker / "settings.json", {}, reports.sink());

    settings.set("playSoundOnViewer", false);
    EXPECT_EQ(settings.boolean("playSoundOnViewer"), false);
    // An ASSERT, because the next line indexes lines[0].
    ASSERT_EQ(reports.lines.size(), 1U);
    // Compares the start only, since the rest of the line gives the cause of the failure.
    EXPECT_TRUE(reports.lines[0].starts_with("Settings: couldn't create " + blocker.string() + ": "))
        << reports.lines[0];

    std::filesystem::remove(blocker);
    // This write succeeds and has to carry the earlier value too, so a write must save all values
    // and not just the one that changed.
    settings.set("studioPicture", true);
    EXPECT_EQ(reports.lines.size(), 1U);
    const Settings reopened(blocker / "settings.json", {}, {});
    EXPECT_EQ(reopened.boolean("playSoundOnViewer"), false);
    EXPECT_EQ(reopened.boolean("studioPicture"), true);
}

TEST(Settings, AMalformedFileIsReportedAndReadAsEmpty) {
    TempFolder folder;
    // Nested past the limit (a stack overflow if it were parsed) or bigger than any settings file.
    const std::string deep = "{\"a\": " + std::string(300000, '[') + std::string(300000, ']') + "}";
    const std::string huge = "{\"a\": \"" + std::string(2 * 1024 * 1024, 'x') + "\"}";
    // The second and third texts are valid JSON but not objects, so they can't hold settings and
    // count as malformed too.
    for (const std::string& text :
         {std::string("{not json"), std::string("[1, 2]"), std::string("\"text\""), deep, huge}) {
        const auto file = folder / "bad.json";
        // Each text replaces the one before in the same file, and the stream is closed before
        // Settings opens it.
        std::ofstream(file, std::ios::trunc) << text;
        Reports reports;
        const Settings settings(file, {}, reports.sink());
        EXPECT_FALSE(settings.stored("anything"));
        // Prints just the first 40 characters on failure, because two of the texts are far too
        // long for a test log.
        ASSERT_EQ(reports.lines.size(), 1U) << text.substr(0, 40);
        EXPECT_EQ(reports.lines[0],
                  "Settings: " + file.string() + " is not a settings document; starting empty");
    }
}

TEST(Settings, TwoWritersOnTwoThreadsLoseNothing) {
    TempFolder folder;
    const auto file = folder / "s.json";
    {
        Settings settings(file, {}, {});
        constexpr int perThread = 150;
        // The prefixes keep the two threads' keys apart, a0 to a149 and b0 to b149. All 300 must
        // be in the file, so one thread's write must not drop what the other has set.
        auto writer = [&](const std::string& prefix) {
            for (int i = 0; i < perThread; ++i) {
                settings.set(prefix + std::to_string(i), i);
            }
        };
        std::thread first(writer, "a");
        std::thread second(writer, "b");
        first.join();
        second.join();
    }
    const Settings reopened(file, {}, {});
    for (int i = 0; i < 150; ++i) {
        // Keys built by appending: GCC 12 at -O3 reports a false overlap (-Wrestrict) for "a" + text.
        const std::string number = std::to_string(i);
        EXPECT_EQ(reopened.integer(std::string("a").append(number)), i);
        EXPECT_EQ(reopened.integer(std::string("b").append(number)), i);
    }
}

TEST(Settings, TextThatIsNotUtf8IsStoredRepairedRatherThanLost) {
    TempFolder folder;
    const auto file = folder / "s.json";
    Reports reports;
    {
        Settings settings(file, {}, reports.sink());
        // The byte 0xFF never occurs in valid UTF-8.
        settings.set("name", std::string("iMac\xFF"));
        // A second value shows that the bad text does not stop later writes.
        settings.set("after", 1);
    }
    EXPECT_TRUE(reports.lines.empty());
    const Settings reopened(file, {}, {});
    // EF BF BD is U+FFFD, the replacement character, which stands where the bad byte was.
    EXPECT_EQ(reopened.string("name"), "iMac\xEF\xBF\xBD");
    EXPECT_EQ(reopened.integer("after"), 1);
}

TEST(Settings, ReadOnlySettingsReadAFileThatMayBeMissing) {
    TempFolder folder;
    const auto file = folder / "former/settings.json";
    // Neither the file nor its folder exists here, and the read must simply find nothing.
    EXPECT_FALSE(Settings::readOnly(file).stored("x"));
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << R"({"showStats": true})";
    EXPECT_EQ(Settings::readOnly(file).boolean("showStats"), true);
}

TEST(Base64, RoundTripsAndAcceptsOnlyTheCanonicalForm) {
    // Sizes 0 to 39 cover each remainder of division by 3, and so endings with no, one and two "="
    // signs.
    for (std::size_t size = 0; size < 40; ++size) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i) {
            // The cast keeps the low eight bits: i = 7 gives 270, which becomes 14.
            bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
        }
        EXPECT_EQ(Base64::decode(Base64::encode(bytes)), bytes);
    }
    // The first three bytes become "Zm9v". The last one fills "Y" and part of "g", and "==" pads
    // the group to four characters.
    EXPECT_EQ(Base64::encode(std::vector<std::uint8_t>{'f', 'o', 'o', 'b'}), "Zm9vYg==");
    // "Zm9vYh==" differs from the right form only in bits that decoding would throw away, so
    // accepting it would give one value two spellings. The others have wrong padding, a space or
    // characters outside the alphabet.
    for (const char* bad : {"Zm9vYg=", "Zm9vYh==", "Zm9v Yg==", "Zm9vYg", "Zm=vYg==", "Zm9vY===", "@@@@"}) {
        EXPECT_EQ(Base64::decode(bad), std::nullopt) << bad;
    }
}

} // namespace
} // namespace kestrova
