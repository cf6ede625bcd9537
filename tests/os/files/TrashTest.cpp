/*
 * Moves real folders into a trash below a temporary data folder and checks where they land and
 * what is noted about their origin. Each item goes to Trash/files, with a note of the same name
 * plus .trashinfo in Trash/info. The path in that note is percent-encoded, which a test of its own
 * covers.
 */
#include "os/files/Trash.h"

#include "tests/support/TempFolder.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::TempFolder;

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Trash, ItemsOfOneNameAreKeptSideBySideEachWithItsOrigin) {
    TempFolder folder;
    const std::filesystem::path data = folder.path() / "data";
    std::vector<std::filesystem::path> trashed;
    // Both items share a file name but come from different folders, so the second meets a name
    // already taken and gets the ending .2. The data folder does not exist before the first move.
    for (const std::string place : {"one", "two"}) {
        const std::filesystem::path item = folder.path() / place / "Kestrova Viewer.app";
        std::filesystem::create_directories(item / "bin");
        std::ofstream(item / "bin/kestrova-viewer") << place;
        std::string problem;
        const auto destination = Trash::moveToTrash(item, data, problem);
        ASSERT_TRUE(destination) << problem;
        EXPECT_FALSE(std::filesystem::exists(item));
        trashed.push_back(*destination);
    }
    EXPECT_EQ(trashed, (std::vector<std::filesystem::path>{data / "Trash/files/Kestrova Viewer.app",
                                                           data / "Trash/files/Kestrova Viewer.app.2"}));
    EXPECT_EQ(readFile(trashed[1] / "bin/kestrova-viewer"), "two");
    // The size check at the end subtracts the 13 characters of "DeletionDate=", leaving 19 for the
    // time and 1 for the line break.
    const std::string info = readFile(data / "Trash/info/Kestrova Viewer.app.2.trashinfo");
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + Trash::encodePath((folder.path() / "two").string()) +
                                 "/Kestrova%20Viewer.app\nDeletionDate="))
        << info;
    // YYYY-MM-DDThh:mm:ss and a line break.
    EXPECT_EQ(info.size() - info.find("DeletionDate=") - 13, 20u);
}

TEST(Trash, PathsArePercentEncodedByteForByte) {
    EXPECT_EQ(Trash::encodePath("/home/ana/Apps/Kestrova Viewer (2).app"),
              "/home/ana/Apps/Kestrova%20Viewer%20%282%29.app");
    // The two bytes of é are encoded one by one as %C3%A9. The percent sign itself becomes %25, or
    // decoding would be ambiguous, and the line break becomes %0A, which keeps the path on one
    // line of the note.
    EXPECT_EQ(Trash::encodePath("/tmp/caf\xC3\xA9%\n"), "/tmp/caf%C3%A9%25%0A");
    EXPECT_EQ(Trash::encodePath("a-b_c.d~e"), "a-b_c.d~e");
}

TEST(Trash, AMissingItemIsAFailure) {
    TempFolder folder;
    std::string problem;
    EXPECT_FALSE(Trash::moveToTrash(folder.path() / "missing", folder.path() / "data", problem));
    EXPECT_EQ(problem, "No such file or directory");
}

} // namespace
} // namespace kestrova
