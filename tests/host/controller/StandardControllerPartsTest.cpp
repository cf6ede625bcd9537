#include "host/controller/standard/StandardControllerParts.h"

#include "os/dispatch/SerialQueue.h"
#include "os/standard/StandardSettings.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XvfbServer.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// The controller made on the Linux parts against a private X server, with every folder and the sound
// server's address private to the test; it is not started, so nothing listens or advertises.
TEST(StandardControllerParts, MakeAControllerOnAPrivateXServer) {
    const auto server = test::XvfbServer::start(1024, 768);
    ASSERT_TRUE(server);
    test::TempFolder folder;
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + (folder / "no-sound-server").string()).c_str(), 1);
    StandardSettings::open("com.tolvane.kestrova", Arguments({"-port", "5000"}));

    SerialQueue main("test.main");
    std::shared_ptr<HostController> controller;
    {
        StandardControllerParts parts(main, server->display());
        main.sync([&] { controller = HostController::make(parts.deps()); });
        ASSERT_TRUE(controller);
        EXPECT_EQ(controller->settings().port, 5000);
        EXPECT_FALSE(controller->settings().advertise);
        EXPECT_TRUE(controller->pairings());
        EXPECT_TRUE(controller->isAudioEnabled());
        controller.reset();
    }
}

} // namespace
} // namespace kestrova
