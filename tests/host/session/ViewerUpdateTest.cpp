/*
 * Builds a small app folder on disk and checks how the carried viewer update is read from it: the
 * archive from resources, its build from a string in Info.json. Both have to be readable, or there
 * is no update. The parser for the build number is tested by itself at the end.
 */
#include "host/session/ViewerUpdate.h"

#include "tests/support/TempFolder.h"

#include <fstream>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

class BundledViewer : public ::testing::Test {
protected:
    // Makes the app folder along with resources; without it both writers below would fail
    // silently, as they don't check their streams.
    void SetUp() override { std::filesystem::create_directories(app / "resources"); }

    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before it is read, and each call replaces the earlier text.
    void writeInfo(const std::string& json) { std::ofstream(app / "Info.json") << json; }
    void writeZip(const std::vector<std::uint8_t>& bytes) {
        std::ofstream(app / "resources" / "Kestrova Viewer.zip", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    test::TempFolder folder;
    // Initialised from folder and so declared after it.
    std::filesystem::path app = folder / "Kestrova.app";
};

TEST_F(BundledViewer, ReadsTheArchiveAndTheBuild) {
    const std::vector<std::uint8_t> zip = {'P', 'K', 3, 4, 0, 0xFF, 7};
    writeZip(zip);
    // The plain "build" of 9 is there to be ignored.
    writeInfo(R"({"identifier": "com.tolvane.kestrova", "build": 9, "VessaViewerBuild": "412"})");
    EXPECT_EQ(ViewerUpdate::bundled(app), (ViewerUpdate{412, zip}));
}

TEST_F(BundledViewer, AnyFailureGivesNone) {
    writeZip({1, 2, 3});
    const char* infos[] = {
        R"({"build": 9})",                       // no key
        R"({"VessaViewerBuild": 412})",          // a number, not a string
        R"({"VessaViewerBuild": "4x2"})",        // not a number
        R"({"VessaViewerBuild": "4294967296"})", // too large
        R"({"VessaViewerBuild": ""})",
        R"(["VessaViewerBuild", "412"])",
        "{not json",
    };
    for (const char* info : infos) {
        writeInfo(info);
        EXPECT_EQ(ViewerUpdate::bundled(app), std::nullopt) << info;
    }
    // With a good build the same archive is accepted, which shows that the refusals above came
    // from the JSON. The archive is then removed, and replaced by a folder of the same name.
    writeInfo(R"({"VessaViewerBuild": "412"})");
    ASSERT_TRUE(ViewerUpdate::bundled(app));
    std::filesystem::remove(app / "resources" / "Kestrova Viewer.zip");
    EXPECT_EQ(ViewerUpdate::bundled(app), std::nullopt);
    std::filesystem::create_directory(app / "resources" / "Kestrova Viewer.zip");
    EXPECT_EQ(ViewerUpdate::bundled(app), std::nullopt);
    EXPECT_EQ(ViewerUpdate::bundled(std::nullopt), std::nullopt);
}

TEST_F(BundledViewer, AnEmptyArchiveIsStillAnArchive) {
    writeZip({});
    writeInfo(R"({"VessaViewerBuild": "1"})");
    EXPECT_EQ(ViewerUpdate::bundled(app), (ViewerUpdate{1, {}}));
}

TEST(ViewerBuildNumber, ParsesLikeAnUnsigned32BitDecimal) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> expected;
    };
    // 4294967295 is the largest 32-bit value and one more is refused, not wrapped to 0. A sign is
    // allowed where the result fits, so "-0" is 0 while "-1" gives none; spaces, hex and exponents
    // are refused.
    const Case cases[] = {
        {"0", 0U},
        {"412", 412U},
        {"00412", 412U},
        {"+7", 7U},
        {"4294967295", 4294967295U},
        {"4294967296", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-0", 0U},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ViewerUpdate::parseBuild(c.text), c.expected) << c.text;
    }
}

} // namespace
} // namespace kestrova
