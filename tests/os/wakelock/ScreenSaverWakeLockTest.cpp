/*
 * Checks the two means ScreenSaverWakeLock has of keeping the display on: an inhibition over the
 * bus and suspending the X screen saver. The tests run it with both, with the X server alone and
 * with neither, using a private X server, bus and screen saver service. The fake service's record
 * shows what the lock asked for and gave back.
 */
#include "os/wakelock/ScreenSaverWakeLock.h"

#include "tests/fakes/FakeScreenSaverService.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XvfbServer.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

class ScreenSaverWakeLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets an X server of its own, so suspending the screen saver can't affect the
        // user's display. If it fails to start, the ASSERT ends the test before its body uses
        // server_.
        server_ = test::XvfbServer::start(640, 480);
        ASSERT_NE(server_, nullptr);
    }

    std::unique_ptr<test::XvfbServer> server_;
    test::TempFolder folder_;
};

TEST_F(ScreenSaverWakeLockTest, InhibitsThroughTheBusAndSuspendsTheXScreenSaverUntilReleased) {
    test::PrivateBus bus(folder_.path());
    ASSERT_TRUE(bus.running());
    test::FakeScreenSaverService service(bus.address);
    {
        ScreenSaverWakeLock lock("Kestrova Viewer", "Kestrova Viewer is showing your Mac\u2019s display",
                                 server_->display(), bus.address);
        EXPECT_TRUE(lock.acquire());
        EXPECT_TRUE(lock.inhibitsThroughBus());
        EXPECT_TRUE(lock.suspendsXScreenSaver());
        EXPECT_EQ(service.record().inhibitedBy, std::vector<std::string>{"Kestrova Viewer"});
        lock.release();
        EXPECT_FALSE(lock.inhibitsThroughBus());
        EXPECT_FALSE(lock.suspendsXScreenSaver());
        // The release must hand back the cookie that the service gave for the inhibition.
        EXPECT_EQ(service.record().released,
                  std::vector<std::uint32_t>{test::FakeScreenSaverService::cookie});

        EXPECT_TRUE(lock.acquire()); // taken again, and given back when the lock goes
    }
    // Read after the lock is destroyed. The second release was never asked for by the test, so it
    // comes from the destructor.
    const auto record = service.record();
    EXPECT_EQ(record.inhibitedBy.size(), 2U);
    EXPECT_EQ(record.released.size(), 2U);
}

TEST_F(ScreenSaverWakeLockTest, WithoutAScreenSaverServiceTheXServerAloneHoldsTheDisplay) {
    ScreenSaverWakeLock lock("Kestrova Viewer", "test", server_->display(),
                             "unix:path=" + (folder_.path() / "no-bus").string());
    // One working means is enough for acquire to succeed. The two checks below tell which one it
    // was.
    EXPECT_TRUE(lock.acquire());
    EXPECT_FALSE(lock.inhibitsThroughBus());
    EXPECT_TRUE(lock.suspendsXScreenSaver());
}

TEST_F(ScreenSaverWakeLockTest, WithNeitherTheLockIsRefusedAndHoldsNothing) {
    // Neither the display nor the bus address leads to a server, so acquire has to fail and leave
    // nothing half held.
    ScreenSaverWakeLock lock("Kestrova Viewer", "test", ":9999",
                             "unix:path=" + (folder_.path() / "no-bus").string());
    EXPECT_FALSE(lock.acquire());
    EXPECT_FALSE(lock.inhibitsThroughBus());
    EXPECT_FALSE(lock.suspendsXScreenSaver());
}

} // namespace
} // namespace kestrova
