#include "viewer/update/Relaunch.h"

#include "MountNamespace.h"
#include "UpdateFixture.h"
#include "ZipBuilder.h"
#include "core/platform/Hex.h"
#include "os/process/TrialStart.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#ifndef KESTROVA_RELAUNCH_DRIVER
#error "KESTROVA_RELAUNCH_DRIVER names the program that takes the update and relaunches"
#endif

// A whole update on disk with real processes: a program that holds sockets takes a signed archive, puts the
// new build in place, lets go and starts it on trial, as the viewer does after its event loop. The builds
// are small shell scripts that say what they are, and the test reads what the system tells of the
// processes. Every wait is a bounded poll.

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t offered = 6;
constexpr auto waitLimit = 60s;

// The previous build: says where it runs and what it was told, then stays.
const std::string previousBuild =
    "#!/bin/sh\n"
    "echo \"$$ ${KESTROVA_UPDATE_FAILED_BUILD:-none} $*\" > \"$KESTROVA_RECORD.previous\"\n"
    "exec sleep 120\n";
// A new build that shows its window and stays.
const std::string runningBuild = "#!/bin/sh\n"
                                 "echo \"$$ $*\" > \"$KESTROVA_RECORD.new\"\n"
                                 "printf 1 > /proc/self/fd/$KESTROVA_UPDATE_READY_FD\n"
                                 "exec sleep 120\n";

std::set<std::string> lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::set<std::string> found;
    for (std::string line; std::getline(in, line);) {
        found.insert(line);
    }
    return found;
}

// The socket inodes a process holds, as its descriptors name them ("socket:[1234]").
std::set<std::string> socketsOf(pid_t pid) {
    std::set<std::string> sockets;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && entry != end; entry.increment(error)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(entry->path(), unreadable).string();
        if (target.starts_with("socket:[")) {
            sockets.insert(target.substr(8, target.size() - 9));
        }
    }
    return sockets;
}

std::optional<std::string> waitForFile(const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + waitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(file);
        std::string text;
        if (std::getline(in, text) && !text.empty()) {
            return text;
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

bool processRuns(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    return static_cast<bool>(status >> pidText >> name >> state) && state != "Z";
}

class RelaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppFiles previous = viewerFiles(5, viewerIdentifier, previousBuild);
        writeApp(app, previous);
        std::ofstream(app / "signature.json") << signatureFor(previous, tree.signingKey);
        before = snapshot(app);
    }

    void TearDown() override {
        for (const pid_t pid : started) {
            ::kill(pid, SIGKILL);
        }
    }

    // The driver, holding its sockets, takes build 6 with this executable and relaunches into it; in a
    // private mount namespace of its own when asked (the new build's mounts go with it).
    void update(const std::string& executable, bool ownMounts = false) {
        ZipBuilder zip;
        const AppFiles files = viewerFiles(offered, viewerIdentifier, executable);
        addApp(zip, viewerFolder, files, signatureFor(files, tree.signingKey));
        const auto bytes = zip.bytes();
        std::ofstream(tree.root / "update.zip", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const auto key = Ed25519::publicKey(tree.signingKey);
        std::vector<std::string> arguments = {app.string(),
                                              (tree.root / "update.zip").string(),
                                              std::to_string(offered),
                                              Hex::lower(key),
                                              tree.data.string(),
                                              inodes.string()};
        std::filesystem::path program = KESTROVA_RELAUNCH_DRIVER;
        if (ownMounts) {
            arguments.insert(arguments.begin(), {"--mount", "--propagation", "private", program.string()});
            program = "unshare";
        }
        driver = ChildProgram::start(program, arguments, {{"KESTROVA_RECORD", record.string()}},
                                     tree.root / "driver.log");
        ASSERT_TRUE(driver);
        started.push_back(driver->pid());
    }

    // The driver started again after it ended, as the viewer's main starts.
    void startAgain() {
        again = ChildProgram::start(KESTROVA_RELAUNCH_DRIVER, {"start", app.string()},
                                    {{"KESTROVA_RECORD", record.string()}}, tree.root / "again.log");
        ASSERT_TRUE(again);
        started.push_back(again->pid());
    }

    // The one work folder in the apps folder, and the previous build in it as the swap left it.
    std::filesystem::path keptPrevious() const {
        const auto folders = tree.workFolders();
        return folders.size() == 1 ? tree.apps / folders.front() / viewerFolder : std::filesystem::path();
    }

    UpdateTree tree;
    std::filesystem::path app = tree.apps / viewerFolder;
    std::filesystem::path record = tree.root / "record";
    std::filesystem::path inodes = tree.root / "sockets";
    std::map<std::string, std::string> before;
    std::unique_ptr<ChildProgram> driver;
    std::unique_ptr<ChildProgram> again;
    std::vector<pid_t> started;
};

int exitStatus(const std::optional<int>& status) {
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// Makes the folder look as if it had stood unchanged for a minute: old enough to count as left over.
void age(const std::filesystem::path& folder) {
    const timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    ::utimensat(AT_FDCWD, folder.c_str(), old, 0);
}

struct FailingBuild {
    const char* name;
    std::string executable;
    std::string logged; // what the driver says of it
};

void PrintTo(const FailingBuild& row, std::ostream* out) {
    *out << row.name;
}

class ANewBuildThatDoesNotRun : public RelaunchTest, public ::testing::WithParamInterface<FailingBuild> {};

TEST_P(ANewBuildThatDoesNotRun, PutsThePreviousBuildBackAndRunsItWithoutTheOldSockets) {
    ASSERT_NO_FATAL_FAILURE(update(GetParam().executable));
    const auto said = waitForFile(record.string() + ".previous");
    ASSERT_TRUE(said) << driver->tail();

    // The previous build runs again in the same process, told which build failed, with the arguments.
    EXPECT_EQ(*said, std::to_string(driver->pid()) + " 6 -host Studio Mac");
    EXPECT_TRUE(processRuns(driver->pid()));
    const std::string logged = "Update: build 6 " + GetParam().logged + "; putting the previous build back";
    EXPECT_TRUE(driver->waitForLine([&](const std::string& line) { return line == logged; }, 10s))
        << driver->tail();

    // On disk: the previous build exactly as it was, and no hidden work folder.
    EXPECT_EQ(snapshot(app), before);
    EXPECT_TRUE(tree.workFolders().empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.apps), {}), 1);

    // None of the sockets the old image held lives on in the new one.
    const auto old = lines(inodes);
    ASSERT_EQ(old.size(), 3u);
    for (const auto& socket : socketsOf(driver->pid())) {
        EXPECT_FALSE(old.contains(socket)) << "socket " << socket << " of the old image is still open";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, ANewBuildThatDoesNotRun,
    ::testing::Values(FailingBuild{"ExitsAtStart", "#!/bin/sh\nexit 1\n", "exited with status 1"},
                      FailingBuild{
                          "EndsSoonAfterShowingItsWindow",
                          "#!/bin/sh\nprintf 1 > /proc/self/fd/$KESTROVA_UPDATE_READY_FD\nsleep 1\nexit 3\n",
                          "exited with status 3"},
                      FailingBuild{"IsKilled", "#!/bin/sh\nkill -9 $$\n", "ended with signal 9"}),
    [](const ::testing::TestParamInfo<FailingBuild>& row) { return std::string(row.param.name); });

TEST_F(RelaunchTest, ANewBuildThatRunsStaysAndThePreviousGoes) {
    ASSERT_NO_FATAL_FAILURE(update(runningBuild));
    const auto said = waitForFile(record.string() + ".new");
    ASSERT_TRUE(said) << driver->tail();
    const pid_t build = static_cast<pid_t>(std::stol(*said));
    started.push_back(build);
    EXPECT_EQ(said->substr(said->find(' ')), " -host Studio Mac");

    // The old program ends once the new one has run for a while, leaving only the new build on disk.
    const auto status = driver->stop(0, waitLimit);
    ASSERT_TRUE(status) << driver->tail();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << driver->tail();
    EXPECT_TRUE(processRuns(build));
    EXPECT_EQ(readFile(app / "resources/notes.txt"), "build 6\n");
    EXPECT_TRUE(tree.workFolders().empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.apps), {}), 1);
    EXPECT_FALSE(std::filesystem::exists(record.string() + ".previous"));

    const auto old = lines(inodes);
    ASSERT_EQ(old.size(), 3u);
    for (const auto& socket : socketsOf(build)) {
        EXPECT_FALSE(old.contains(socket)) << "socket " << socket << " of the old image is open in the new";
    }
}

// A new build that takes its own folder away and fails: putting the previous build back in its place
// then fails (there is no place left to exchange with).
const std::string selfRemovingBuild = "#!/bin/sh\n"
                                      "rm -rf \"$(dirname \"$(dirname \"$0\")\")\"\n"
                                      "exit 1\n";

TEST_F(RelaunchTest, APreviousBuildThatCannotBePutBackIsKeptAndTheLogSaysWhere) {
    ASSERT_NO_FATAL_FAILURE(update(selfRemovingBuild));
    EXPECT_EQ(exitStatus(driver->stop(0, waitLimit)), 1) << driver->tail();

    // The previous build, exactly as it ran, stays in the work folder after the program has ended.
    const std::filesystem::path kept = keptPrevious();
    ASSERT_FALSE(kept.empty()) << driver->tail();
    EXPECT_EQ(snapshot(kept), before);
    const auto lines = driver->lines();
    const std::vector<std::string> expected = {
        "Update: build 6 exited with status 1; putting the previous build back",
        "Update: couldn't put the previous build back: No such file or directory",
        "Update: the previous build is kept at " + kept.string()};
    ASSERT_GE(lines.size(), expected.size()) << driver->tail();
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), expected);

    // The next start has no place to put it back into, so it says again where it is, and leaves it there
    // however long it has stood.
    age(kept.parent_path());
    ASSERT_NO_FATAL_FAILURE(startAgain());
    EXPECT_EQ(exitStatus(again->stop(0, waitLimit)), 0) << again->tail();
    EXPECT_EQ(again->lines(),
              std::vector<std::string>{"Update: the previous build is kept at " + kept.string()});
    EXPECT_EQ(snapshot(kept), before);
    EXPECT_FALSE(std::filesystem::exists(app));
}

// A disk that fills up as the new build fails, so that no note of the previous build can be written: the
// build takes its own folder away (from a shell that no longer holds its script open), then takes every
// inode left.
const std::string fillingBuild =
    "#!/bin/sh\n"
    "exec /bin/sh -c 'app=\"$(dirname \"$(dirname \"$1\")\")\"; rm -rf \"$app\"; i=0; "
    "while touch \"$(dirname \"$app\")/full-$i\" 2>/dev/null; do i=$((i + 1)); done; exit 1' fill \"$0\"\n";

// Root may write anywhere, so the apps folder is made a small filesystem of its own (a tmpfs with few
// inodes), inside a private mount namespace so that nothing outside the test sees it.
bool insideMountNamespace() {
    return test::insideMountNamespace("KESTROVA_RELAUNCH_MOUNT_NAMESPACE");
}

TEST(RelaunchMounts, RunInsideAPrivateMountNamespace) {
    test::runInPrivateMountNamespace("KESTROVA_RELAUNCH_MOUNT_NAMESPACE", "RelaunchInNamespace.*");
}

class RelaunchInNamespace : public RelaunchTest {
protected:
    void SetUp() override {
        if (!insideMountNamespace()) {
            GTEST_SKIP() << "runs inside the private mount namespace only";
        }
        ASSERT_EQ(::mount("kestrova-apps", tree.apps.c_str(), "tmpfs", 0, "mode=0755,size=4m,nr_inodes=256"),
                  0);
        mounted = true;
        RelaunchTest::SetUp();
    }

    void TearDown() override {
        RelaunchTest::TearDown();
        if (mounted) {
            ::umount2(tree.apps.c_str(), MNT_DETACH);
        }
    }

    bool mounted = false;
};

TEST_F(RelaunchInNamespace, APreviousBuildWhoseNoteCannotBeWrittenIsKeptWhereNoStartRemovesIt) {
    ASSERT_NO_FATAL_FAILURE(update(fillingBuild));
    EXPECT_EQ(exitStatus(driver->stop(0, waitLimit)), 1) << driver->tail();

    // The log's last word says where the previous build is, and it is there exactly as it ran.
    const auto lines = driver->lines();
    const std::string keptAt = "Update: the previous build is kept at ";
    ASSERT_FALSE(lines.empty()) << driver->tail();
    ASSERT_TRUE(lines.back().starts_with(keptAt)) << driver->tail();
    const std::filesystem::path kept = lines.back().substr(keptAt.size());
    const std::filesystem::path folder = kept.parent_path();
    EXPECT_EQ(kept.filename(), viewerFolder);
    EXPECT_EQ(snapshot(kept), before);

    // There, no note claims to be, and it is no work folder, which the sweep would take for a leftover.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / "kept")));
    EXPECT_EQ(folder.parent_path(), tree.apps);
    EXPECT_TRUE(folder.filename().string().starts_with(SelfUpdater::keptPrefix)) << folder;
    EXPECT_TRUE(tree.workFolders().empty());

    // The log names the folder that the note could not go into, then the name it took instead.
    const std::string random = folder.filename().string().substr(SelfUpdater::keptPrefix.size());
    const std::filesystem::path work = tree.apps / (std::string(SelfUpdater::workPrefix) + random);
    const std::vector<std::string> expected = {
        "Update: build 6 exited with status 1; putting the previous build back",
        "Update: couldn't note what the kept folder " + work.string() + " holds: couldn't write " +
            (work / "kept").string() + ": No space left on device",
        "Update: renamed the kept folder to " + folder.string() + " so that no start removes it",
        "Update: couldn't put the previous build back: No such file or directory", keptAt + kept.string()};
    ASSERT_GE(lines.size(), expected.size()) << driver->tail();
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()), expected);

    // The next start, on the still full disk, neither takes it back nor removes it, however long it has
    // stood.
    age(folder);
    ASSERT_NO_FATAL_FAILURE(startAgain());
    EXPECT_EQ(exitStatus(again->stop(0, waitLimit)), 0) << again->tail();
    EXPECT_TRUE(again->lines().empty()) << again->tail();
    ASSERT_TRUE(std::filesystem::exists(kept)) << "the next start removed the previous build";
    EXPECT_EQ(snapshot(kept), before);
}

// Root may rename anything, so the new build makes its own folder a mount point, which no rename may move:
// inside a private mount namespace of the driver's, gone with it.
const std::string pinnedBuild = "#!/bin/sh\n"
                                "app=\"$(dirname \"$(dirname \"$0\")\")\"\n"
                                "mount --bind \"$app\" \"$app\" || exit 9\n"
                                "exit 1\n";

struct NextStart {
    const char* name;
    // What happens between the failed roll back and the next start.
    std::function<void(const std::filesystem::path& app, const std::filesystem::path& kept)> meanwhile;
    bool putBack;
};

void PrintTo(const NextStart& row, std::ostream* out) {
    *out << row.name;
}

class AFailedRollBack : public RelaunchTest, public ::testing::WithParamInterface<NextStart> {};

TEST_P(AFailedRollBack, IsFinishedByTheNextStartOnlyWhileTheFailedBuildStandsInThePreviousOnesPlace) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a private mount namespace needs root";
    }
    if (std::system("unshare --mount --propagation private true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "this container allows no mount namespaces";
    }
    ASSERT_NO_FATAL_FAILURE(update(pinnedBuild, true));
    EXPECT_EQ(exitStatus(driver->stop(0, waitLimit)), 1) << driver->tail();
    const std::filesystem::path kept = keptPrevious();
    ASSERT_FALSE(kept.empty()) << driver->tail();
    const std::filesystem::path work = kept.parent_path();
    EXPECT_EQ(snapshot(kept), before);
    EXPECT_EQ(readFile(app / "resources/notes.txt"), "build 6\n");
    const auto lines = driver->lines();
    ASSERT_GE(lines.size(), 2u) << driver->tail();
    EXPECT_EQ(lines[lines.size() - 2],
              "Update: couldn't put the previous build back: Device or resource busy");
    EXPECT_EQ(lines.back(), "Update: the previous build is kept at " + kept.string());

    GetParam().meanwhile(app, kept);
    const auto atApp = snapshot(app);
    const auto inKept = snapshot(work);
    age(work);
    ASSERT_NO_FATAL_FAILURE(startAgain());
    if (GetParam().putBack) {
        // Put back, it runs in the same process, told which build failed; the failed build is gone.
        const auto said = waitForFile(record.string() + ".previous");
        ASSERT_TRUE(said) << again->tail();
        EXPECT_EQ(*said, std::to_string(again->pid()) + " 6 -host Studio Mac");
        EXPECT_EQ(again->lines(),
                  std::vector<std::string>{"Update: put the previous build back at " + app.string()});
        EXPECT_EQ(snapshot(app), before);
        EXPECT_TRUE(tree.workFolders().empty());
        return;
    }
    EXPECT_EQ(exitStatus(again->stop(0, waitLimit)), 0) << again->tail();
    EXPECT_FALSE(std::filesystem::exists(record.string() + ".previous"));
    EXPECT_EQ(snapshot(app), atApp);
    if (std::filesystem::exists(kept)) {
        EXPECT_EQ(again->lines(),
                  std::vector<std::string>{"Update: the previous build is kept at " + kept.string()});
        EXPECT_EQ(snapshot(work), inKept);
    } else {
        // Nothing left to keep: the work folder is an ordinary leftover.
        EXPECT_EQ(again->lines(), std::vector<std::string>{"Update: removed the leftover " + work.string()});
        EXPECT_TRUE(tree.workFolders().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, AFailedRollBack,
    ::testing::Values(NextStart{"TheFailedBuildStillStandsThere", [](const auto&, const auto&) {}, true},
                      NextStart{"ANewerBuildWasCopiedOverIt",
                                [](const std::filesystem::path& app, const std::filesystem::path&) {
                                    // As an installer that copies over may: the same folder, a newer build.
                                    writeApp(app, viewerFiles(7));
                                },
                                false},
                      NextStart{"TheFailedBuildWasPutThereAgain",
                                [](const std::filesystem::path& app, const std::filesystem::path&) {
                                    // The same build, but not the folder that failed: someone installed it
                                    // again.
                                    std::filesystem::rename(app, app.parent_path() / "elsewhere.app");
                                    writeApp(app, viewerFiles(6));
                                },
                                false},
                      NextStart{"TheKeptBuildIsGone",
                                [](const std::filesystem::path&, const std::filesystem::path& kept) {
                                    std::filesystem::remove_all(kept);
                                },
                                false}),
    [](const ::testing::TestParamInfo<NextStart>& row) { return std::string(row.param.name); });

// The trial itself, with limits short enough to wait out.
TEST(TrialStart, AProgramThatNeverSaysItIsUpIsEndedAtTheLimit) {
    TempFolder folder;
    const auto script = folder.path() / "silent";
    std::ofstream(script) << "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 120\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::string name = "silent";
    char* arguments[] = {name.data(), nullptr};
    const auto failure = TrialStart::run(script, arguments, "KESTROVA_TEST_READY", {1000ms, 100ms});
    EXPECT_EQ(failure, "didn't say it was up within 1 s");
    const auto pid = waitForFile(script.string() + ".pid");
    ASSERT_TRUE(pid);
    EXPECT_FALSE(processRuns(static_cast<pid_t>(std::stol(*pid))));
}

TEST(TrialStart, AProgramQuitWithStatusZeroAfterItWasUpPassesButNotBefore) {
    TempFolder folder;
    const auto quitAfter = folder.path() / "quit-after";
    std::ofstream(quitAfter) << "#!/bin/sh\nprintf 1 > /proc/self/fd/$KESTROVA_TEST_READY\nexit 0\n";
    const auto quitBefore = folder.path() / "quit-before";
    std::ofstream(quitBefore) << "#!/bin/sh\nexit 0\n";
    for (const auto& script : {quitAfter, quitBefore}) {
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    std::string name = "viewer";
    char* arguments[] = {name.data(), nullptr};
    EXPECT_EQ(TrialStart::run(quitAfter, arguments, "KESTROVA_TEST_READY", {30000ms, 30000ms}), std::nullopt);
    EXPECT_EQ(TrialStart::run(quitBefore, arguments, "KESTROVA_TEST_READY", {30000ms, 30000ms}),
              "exited with status 0");
}

TEST(TrialStart, AProgramThatCannotBeStartedSaysWhy) {
    TempFolder folder;
    std::string name = "missing";
    char* arguments[] = {name.data(), nullptr};
    EXPECT_EQ(TrialStart::run(folder.path() / "missing", arguments, "KESTROVA_TEST_READY", {1000ms, 100ms}),
              "couldn't be started: No such file or directory");
}

} // namespace
} // namespace kestrova::test
