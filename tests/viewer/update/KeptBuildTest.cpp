#include "viewer/update/KeptBuild.h"

#include "UpdateFixture.h"
#include "os/files/WorkFolder.h"

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

// What a start makes of the kept builds beside its app folder, with real folders and files.

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;

// Long past any start; only there so that a start that waits forever fails instead of hanging the suite.
constexpr auto hangLimit = 10s;

TEST(KeptBuild, ANoteThatIsAFifoIsPassedByAsUnreadableWithoutWaitingForAWriter) {
    UpdateTree tree;
    const std::filesystem::path app = tree.installRunning();
    const std::filesystem::path work = tree.apps / (std::string(SelfUpdater::workPrefix) + "6-fifo00");
    writeApp(work / viewerFolder, viewerFiles(5));
    const std::filesystem::path note = work / "kept";
    ASSERT_EQ(::mkfifo(note.c_str(), 0600), 0);
    const auto inWork = snapshot(work);
    const auto atApp = snapshot(app);

    LogLines log;
    std::promise<std::optional<std::uint32_t>> result;
    auto returned = result.get_future();
    std::thread start([&] { result.set_value(KeptBuild::putBack(app)); });
    const bool prompt = returned.wait_for(hangLimit) == std::future_status::ready;
    if (!prompt) {
        // A reader waiting in open() goes on once a writer comes; this end never blocks.
        const int writer = ::open(note.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        start.join();
        if (writer >= 0) {
            ::close(writer);
        }
    } else {
        start.join();
    }
    ASSERT_TRUE(prompt) << "the start waited for a writer of the FIFO note";

    // Nothing put back, nothing said, nothing removed: as with any note that cannot be read.
    EXPECT_EQ(returned.get(), std::nullopt);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(snapshot(app), atApp);
    EXPECT_EQ(snapshot(work), inWork);

    // Nor does the sweep for leftovers take it, however long it has stood.
    const timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, work.c_str(), old, 0), 0);
    EXPECT_TRUE(WorkFolder::removeLeftovers(tree.apps, std::string(SelfUpdater::workPrefix)).empty());
    EXPECT_EQ(snapshot(work), inWork);
}

} // namespace
} // namespace kestrova::test
