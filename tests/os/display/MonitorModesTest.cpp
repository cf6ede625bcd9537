#include "os/display/MonitorModes.h"

#include "os/display/XcbMonitors.h"
#include "os/x11/XcbRandr.h"
#include "os/x11/XcbReply.h"
#include "tests/support/XvfbServer.h"

#include <algorithm>
#include <xcb/randr.h>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// The viewer finds its screen's monitor, and with it the head that names the screen's colour profile
// property; the host finds the head of the display it gives a profile to through the monitor list. Both
// must name the same head, whichever monitor is primary.
class MonitorModesTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = test::XvfbServer::start(1280, 800);
        ASSERT_NE(server, nullptr) << "Xvfb did not start";
        connection = XcbConnection::open(server->display());
        ASSERT_TRUE(connection);
    }

    // A monitor of no outputs, as a virtual display is made.
    void addMonitor(const char* name, int x, int y, int width, int height, bool primary, int widthMM) {
        xcb_randr_monitor_info_t info{};
        info.name = connection->atom(name);
        info.primary = primary ? 1 : 0;
        info.x = static_cast<std::int16_t>(x);
        info.y = static_cast<std::int16_t>(y);
        info.width = static_cast<std::uint16_t>(width);
        info.height = static_cast<std::uint16_t>(height);
        info.width_in_millimeters = static_cast<std::uint32_t>(widthMM);
        info.height_in_millimeters = 200;
        xcb_connection_t* c = connection->get();
        XcbReply<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        XcbReply<xcb_generic_error_t> error(
            xcb_request_check(c, XcbRandr::setMonitorChecked(c, connection->root(), info)));
        ASSERT_EQ(error, nullptr);
    }

    int headOf(const char* name) {
        const auto displays = XcbMonitors::query(*connection);
        EXPECT_TRUE(displays);
        for (const DisplayInfo& display : displays.value_or(std::vector<DisplayInfo>())) {
            if (display.name == name) {
                return display.head;
            }
        }
        ADD_FAILURE() << "no monitor " << name;
        return -1;
    }

    std::unique_ptr<test::XvfbServer> server;
    std::optional<XcbConnection> connection;
};

TEST_F(MonitorModesTest, TheWholeScreenIsTheFirstHeadWithItsOutputsModes) {
    const auto monitor = MonitorModes::read(*connection, {0, 0, 1280, 800});
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->head, 0);
    EXPECT_GT(monitor->widthMM, 0);
    EXPECT_GT(monitor->heightMM, 0);
    EXPECT_TRUE(std::any_of(monitor->modes.begin(), monitor->modes.end(), [](const MonitorModes::Mode& mode) {
        return mode.width == 1280 && mode.height == 800;
    }));
}

TEST_F(MonitorModesTest, TheMonitorOfAnAreaNamesTheHeadTheMonitorListGives) {
    // The right one primary, so that a list with the primary first would put the heads the other way.
    addMonitor("Left Half", 0, 0, 640, 800, false, 310);
    addMonitor("Right Half", 640, 0, 640, 800, true, 320);
    struct Case {
        const char* name;
        MonitorModes::Area area;
        const char* monitor;
        int widthMM;
    };
    const Case cases[] = {
        {"the left rectangle", {0, 0, 640, 800}, "Left Half", 310},
        {"the right rectangle", {640, 0, 640, 800}, "Right Half", 320},
        // No monitor has this rectangle: the first that holds its centre.
        {"a window inside the right half", {700, 100, 200, 100}, "Right Half", 320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto monitor = MonitorModes::read(*connection, c.area);
        ASSERT_TRUE(monitor);
        EXPECT_EQ(monitor->head, headOf(c.monitor));
        EXPECT_EQ(monitor->widthMM, c.widthMM);
        EXPECT_TRUE(monitor->modes.empty()); // no output shows it
    }
    EXPECT_NE(headOf("Left Half"), headOf("Right Half"));
    EXPECT_EQ(MonitorModes::read(*connection, {5000, 5000, 10, 10}), std::nullopt);
}

} // namespace
} // namespace kestrova
