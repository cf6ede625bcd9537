#include "os/files/WorkFolder.h"

#include "tests/support/TempFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::TempFolder;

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

    const mode_t previous = ::umask(077);
    ASSERT_EQ(work->makeFolder("App.app/bin", 0755), std::nullopt);
    auto file = work->create("App.app/bin/program", problem);
    ::umask(previous);
    ASSERT_TRUE(file) << problem;
    const std::uint8_t bytes[] = {'#', '!'};
    EXPECT_EQ(file->write(bytes), std::nullopt);
    EXPECT_EQ(file->finish(0755), std::nullopt);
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
    std::filesystem::create_symlink(parent.path() / "outside", work->path() / "planted");
    EXPECT_FALSE(work->create("planted", problem));
    EXPECT_FALSE(std::filesystem::exists(parent.path() / "outside"));
    ASSERT_TRUE(work->create("taken", problem));
    EXPECT_FALSE(work->create("taken", problem));
    EXPECT_EQ(problem, "File exists");
    EXPECT_NE(work->makeFolder("taken/below", 0755), std::nullopt);
}

TEST(WorkFolder, AParentThatCannotHoldItIsReported) {
    TempFolder parent;
    std::string problem;
    EXPECT_FALSE(WorkFolder::make(parent.path() / "missing", ".update-", problem));
    EXPECT_EQ(problem, "No such file or directory");
}

} // namespace
} // namespace kestrova
