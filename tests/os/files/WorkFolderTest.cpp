/*
 * Exercises a temporary work folder through its whole life: made with a given name prefix, filled
 * with folders and files, then removed with its object or kept for later. A kept folder carries a
 * note, is spared by the sweep for leftovers and can be taken back by one holder at a time. The
 * tests look at the file system directly to check modes, links and removal.
 */
#include "os/files/WorkFolder.h"

#include "tests/support/TempFolder.h"

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::TempFolder;

// Does not follow links, and keeps the set-id and sticky bits, so a stray one would show. If the
// call fails, info stays zeroed and the result is 0, which matches none of the expected modes.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(WorkFolder, IsPrivateHoldsExactModesAndGoesWithEverythingInIt) {
    TempFolder parent;
    std::string problem;
    auto work = WorkFolder::make(parent.path(), ".update-", problem);
    ASSERT_TRUE(work) << problem;
    const std::filesystem::path path = work->path();
    EXPECT_EQ(path.parent_path(), parent.path());
    EXPECT_TRUE(path.filename().string().starts_with(".update-"));
    EXPECT_EQ(modeOf(path), 0700u);

    // Under this mask a plain creation with 0755 would end up as 0700, so the checks below pass
    // only if the requested modes are set regardless of it.
    const mode_t previous = ::umask(077);
    ASSERT_EQ(work->makeFolder("App.app/bin", 0755), std::nullopt);
    auto file = work->create("App.app/bin/program", problem);
    ::umask(previous);
    ASSERT_TRUE(file) << problem;
    const std::uint8_t bytes[] = {'#', '!'};
    EXPECT_EQ(file->write(bytes), std::nullopt);
    EXPECT_EQ(file->finish(0755), std::nullopt);
    // App.app was made only on the way to App.app/bin, and has to get the requested mode as well.
    EXPECT_EQ(modeOf(path / "App.app"), 0755u);
    EXPECT_EQ(modeOf(path / "App.app/bin"), 0755u);
    EXPECT_EQ(modeOf(path / "App.app/bin/program"), 0755u);
    EXPECT_EQ(std::filesystem::file_size(path / "App.app/bin/program"), 2u);

    work.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(WorkFolder, NeverWritesThroughALinkOrOverAFile) {
    TempFolder parent;
    std::string problem;
    auto work = WorkFolder::make(parent.path(), ".update-", problem);
    ASSERT_TRUE(work);
    // The link points to a file that does not exist. Creating through it would make "outside", so
    // its absence afterwards shows that the link was not followed.
    std::filesystem::create_symlink(parent.path() / "outside", work->path() / "planted");
    EXPECT_FALSE(work->create("planted", problem));
    EXPECT_FALSE(std::filesystem::exists(parent.path() / "outside"));
    // The returned file object is dropped at once, yet the name stays taken.
    ASSERT_TRUE(work->create("taken", problem));
    EXPECT_FALSE(work->create("taken", problem));
    EXPECT_EQ(problem, "File exists");
    EXPECT_NE(work->makeFolder("taken/below", 0755), std::nullopt);
}

TEST(WorkFolder, AKeptFolderOutlivesItsObjectIsNoLeftoverAndIsTakenBackWithItsNote) {
    TempFolder parent;
    std::string problem;
    auto work = WorkFolder::make(parent.path(), ".update-", problem);
    ASSERT_TRUE(work) << problem;
    const std::filesystem::path path = work->path();
    ASSERT_EQ(work->makeFolder("App.app", 0755), std::nullopt);
    // Held by its object, it is not taken.
    EXPECT_EQ(work->keep("the previous build"), std::nullopt);
    // keep() does not release the folder: while the object lives, takeKept() passes it over.
    EXPECT_TRUE(WorkFolder::takeKept(parent.path(), ".update-").empty());
    work.reset();
    ASSERT_TRUE(std::filesystem::exists(path / "App.app"));

    // However long it has stood, the sweep for leftovers passes it by; a killed program's folder beside it
    // goes.
    const std::filesystem::path leftover = parent.path() / ".update-killed";
    std::filesystem::create_directories(leftover / "App.app");
    // The link's name fits the prefix and its target is the kept folder. Following it would take
    // that folder twice or sweep it away.
    std::filesystem::create_directory_symlink(path, parent.path() / ".update-link");
    // Both folders are dated 60 seconds back, so age cannot be what spares the kept one.
    const timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    for (const auto& folder : {path, leftover}) {
        ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), old, 0), 0);
    }
    EXPECT_EQ(WorkFolder::removeLeftovers(parent.path(), ".update-"),
              std::vector<std::filesystem::path>{leftover});
    EXPECT_TRUE(std::filesystem::exists(path / "App.app"));
    // The kept folder is there, but under another prefix it is not found.
    EXPECT_TRUE(WorkFolder::takeKept(parent.path(), ".other-").empty());

    // Taken back once, through no link; it goes when let go of, unless it is kept again.
    auto taken = WorkFolder::takeKept(parent.path(), ".update-");
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken.front()->path(), path);
    EXPECT_EQ(taken.front()->note(), "the previous build");
    EXPECT_TRUE(WorkFolder::takeKept(parent.path(), ".update-").empty()) << "locked while taken";
    // Keeping it again replaces the note, which the next take reads back.
    EXPECT_EQ(taken.front()->keep("still the previous build"), std::nullopt);
    taken.clear();
    taken = WorkFolder::takeKept(parent.path(), ".update-");
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken.front()->note(), "still the previous build");
    // This time keep() was not called after taking it back, so releasing the object deletes the
    // folder.
    taken.clear();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(WorkFolder, AParentThatCannotHoldItIsReported) {
    TempFolder parent;
    std::string problem;
    EXPECT_FALSE(WorkFolder::make(parent.path() / "missing", ".update-", problem));
    EXPECT_EQ(problem, "No such file or directory");
}

} // namespace
} // namespace kestrova
