/*
 * Swaps one folder for another on a real file system and tells them apart by the text in their
 * build files. A successful swap returns no value, a failed one returns the system's error text
 * and leaves the target as it was.
 */
#include "os/files/FolderSwap.h"

#include "tests/support/TempFolder.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::TempFolder;

// A file that cannot be opened reads as an empty string, so a missing file fails the comparison
// with "5" or "6".
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FolderSwap, TheReplacementTakesTheTargetsPlaceAndTheOldOneIsKept) {
    TempFolder folder;
    const auto target = folder.path() / "App.app";
    const auto replacement = folder.path() / "work/App.app";
    std::filesystem::create_directories(target);
    std::filesystem::create_directories(replacement);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the swap.
    std::ofstream(target / "build") << "5";
    std::ofstream(replacement / "build") << "6";
    ASSERT_EQ(FolderSwap::replace(target, replacement, folder.path() / "work/previous"), std::nullopt);
    EXPECT_EQ(readFile(target / "build"), "6");
    // Exchanged in one step here (tmpfs and ext4 both can), so the old folder lies where the new one was.
    EXPECT_EQ(readFile(replacement / "build"), "5");
}

TEST(FolderSwap, AMissingReplacementChangesNothing) {
    TempFolder folder;
    const auto target = folder.path() / "App.app";
    std::filesystem::create_directories(target);
    std::ofstream(target / "build") << "5";
    EXPECT_EQ(FolderSwap::replace(target, folder.path() / "missing", folder.path() / "previous"),
              "No such file or directory");
    EXPECT_EQ(readFile(target / "build"), "5");
    // A failed swap must not have set the target aside either.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "previous"));
}

} // namespace
} // namespace kestrova
