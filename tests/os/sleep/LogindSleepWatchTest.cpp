/*
 * Drives LogindSleepWatch through a sleep and resume cycle, and through a missing login manager, a
 * missing bus and its own destruction. Signals sent by FakeLogind cross the private bus and are
 * queued on owner, and the watch's callback runs when the test calls runDue. Inhibitors are taken
 * and given back asynchronously, so the tests poll both the watch and the login manager with
 * waitUntil.
 */
#include "os/sleep/LogindSleepWatch.h"

#include "tests/fakes/FakeLogind.h"
#include "tests/fakes/ManualQueue.h"
#include "tests/fakes/VirtualClock.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TempFolder.h"

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

// The sleep watch against a login manager of the test's own on a private bus.

namespace kestrova {
namespace {

// Polls every 10 ms for up to 30 seconds and returns as soon as done is true. The last call after
// the deadline catches a condition that became true during the final sleep.
bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class LogindSleepWatchTest : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so the tests can count on a live bus.
    void SetUp() override {
        if (!bus.running()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
    }

    test::TempFolder folder;
    // Built from folder, as owner is from clock. Members are constructed in the order they are
    // declared and destroyed in reverse, so each must stay below the one it uses.
    test::PrivateBus bus{folder.path()};
    VirtualClock clock;
    ManualQueue owner{clock};
};

TEST_F(LogindSleepWatchTest, SleepIsHeldUntilReleasedAndTakenAgainAfterResume) {
    test::FakeLogind logind(bus.address);
    LogindSleepWatch watch(owner, "Kestrova", "Telling the iMac goodbye", bus.address);
    std::vector<bool> reports;
    watch.onPrepareForSleep = [&reports](bool sleeping) { reports.push_back(sleeping); };
    ASSERT_EQ(watch.start(), std::nullopt);
    // Waits for both sides, since the watch and the login manager may learn of the inhibitor at
    // different moments.
    ASSERT_TRUE(waitUntil([&] { return watch.holdsInhibitor() && logind.held() == 1; }));
    const auto inhibitions = logind.inhibitions();
    ASSERT_EQ(inhibitions.size(), 1U);
    EXPECT_EQ(inhibitions[0].what, "sleep");
    EXPECT_EQ(inhibitions[0].mode, "delay");
    EXPECT_EQ(inhibitions[0].who, "Kestrova");

    logind.prepareForSleep(true);
    ASSERT_TRUE(waitUntil([&] {
        // Runs the queued report on the test's own thread, so reports needs no lock. Without this
        // call the wait would run out.
        owner.runDue();
        return reports.size() == 1;
    }));
    EXPECT_TRUE(reports[0]);
    // The report alone lets nothing go.
    EXPECT_EQ(logind.held(), 1);
    watch.releaseInhibitor();
    EXPECT_FALSE(watch.holdsInhibitor());
    EXPECT_TRUE(waitUntil([&] { return logind.held() == 0; }));

    logind.prepareForSleep(false);
    ASSERT_TRUE(waitUntil([&] {
        owner.runDue();
        return reports.size() == 2;
    }));
    EXPECT_FALSE(reports[1]);
    watch.takeInhibitor();
    EXPECT_TRUE(waitUntil([&] { return watch.holdsInhibitor() && logind.held() == 1; }));
    // Ended inhibitions stay in this list: one from start and one from takeInhibitor, although
    // just one is held now.
    EXPECT_EQ(logind.inhibitions().size(), 2U);
}

TEST_F(LogindSleepWatchTest, ABusWithoutALoginManagerIsSaidSo) {
    // The bus is running here but no FakeLogind has joined it, which must give a different message
    // from having no bus.
    LogindSleepWatch watch(owner, "Kestrova", "why", bus.address);
    EXPECT_EQ(watch.start(), "no login manager on the system bus");
    EXPECT_FALSE(watch.holdsInhibitor());
}

TEST_F(LogindSleepWatchTest, NoBusAtAllIsSaidSo) {
    LogindSleepWatch watch(owner, "Kestrova", "why", "unix:path=" + (folder / "nothing").string());
    EXPECT_EQ(watch.start(), "no system bus");
}

TEST_F(LogindSleepWatchTest, AReportAfterTheWatchIsGoneIsDropped) {
    test::FakeLogind logind(bus.address);
    int reports = 0;
    {
        LogindSleepWatch watch(owner, "Kestrova", "why", bus.address);
        watch.onPrepareForSleep = [&reports](bool) { ++reports; };
        ASSERT_EQ(watch.start(), std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return watch.holdsInhibitor(); }));
        logind.prepareForSleep(true);
        // Waits until the report is queued but does not run it, so that the watch is destroyed
        // with the report still pending.
        ASSERT_TRUE(waitUntil([&] { return owner.pendingCount() > 0; }));
    }
    // The queued call now runs without its watch and must not reach the callback.
    owner.runDue();
    EXPECT_EQ(reports, 0);
    // Nothing called releaseInhibitor, so it is the destructor that gave the inhibitor back.
    EXPECT_TRUE(waitUntil([&] { return logind.held() == 0; }));
}

} // namespace
} // namespace kestrova
