/*
 * Checks how XcbMonitors turns the RandR monitors of a private 1280 × 800 Xvfb server into display
 * records. Each test starts its own server and connection in SetUp, so added monitors do not carry
 * over. Tests add monitors through raw RandR requests, then read them back with query and look at
 * bounds, the main flag, mirroring and lookup by id. The last test ends the server to see how a
 * dead connection is reported.
 */
#include "os/display/XcbMonitors.h"

#include "os/x11/XcbRandr.h"
#include "os/x11/XcbReply.h"
#include "tests/support/XvfbServer.h"

#include <xcb/randr.h>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

class XcbMonitorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = test::XvfbServer::start(1280, 800);
        ASSERT_NE(server, nullptr) << "Xvfb did not start";
        connection = XcbConnection::open(server->display());
        ASSERT_TRUE(connection);
    }

    // Adds a monitor of no outputs, as a virtual display is made.
    void addMonitor(const char* name, int x, int y, int width, int height, bool primary = false) {
        xcb_randr_monitor_info_t info{};
        // The name is sent as an atom, and that atom later serves as the display's id.
        info.name = connection->atom(name);
        info.primary = primary ? 1 : 0;
        info.automatic = 0;
        info.nOutput = 0;
        info.x = static_cast<std::int16_t>(x);
        info.y = static_cast<std::int16_t>(y);
        info.width = static_cast<std::uint16_t>(width);
        info.height = static_cast<std::uint16_t>(height);
        info.width_in_millimeters = 300;
        info.height_in_millimeters = 200;
        xcb_connection_t* c = connection->get();
        // The client announces RandR 1.5, the version that introduced monitors, before it sends a
        // monitor request. The reply is read and dropped.
        XcbReply<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        // The checked request waits for the server's verdict, so the monitor exists when this
        // helper returns and a later query sees it.
        XcbReply<xcb_generic_error_t> error(
            xcb_request_check(c, XcbRandr::setMonitorChecked(c, connection->root(), info)));
        ASSERT_EQ(error, nullptr);
    }

    // The result points into `displays`, so it is good only while that vector lives unchanged. It
    // is null when no display has the name.
    const DisplayInfo* find(const std::vector<DisplayInfo>& displays, const char* name) {
        for (const auto& d : displays) {
            if (d.name == name) {
                return &d;
            }
        }
        return nullptr;
    }

    // Declared before the connection, so the connection is closed first when the fixture is
    // destroyed.
    std::unique_ptr<test::XvfbServer> server;
    std::optional<XcbConnection> connection;
};

TEST_F(XcbMonitorsTest, TheWholeScreenIsTheMainDisplay) {
    const auto displays = XcbMonitors::query(*connection);
    ASSERT_TRUE(displays);
    ASSERT_EQ(displays->size(), 1u);
    const DisplayInfo& d = displays->front();
    EXPECT_EQ(d.bounds, (Rect{0, 0, 1280, 800}));
    EXPECT_TRUE(d.isMain);
    EXPECT_TRUE(d.online);
    EXPECT_FALSE(d.mirrorsAnother);
    EXPECT_EQ(d.head, 0);
    EXPECT_EQ(d.id, connection->atom(d.name.c_str())) << "the id is the monitor's name atom";
    EXPECT_EQ(XcbMonitors::bounds(*connection, d.id), d.bounds);
}

TEST_F(XcbMonitorsTest, AddedMonitorsKeepTheirNamesAndACopyMirrors) {
    // This one takes x 640 to 1280 and y 0 to 400. It overlaps neither left-hand monitor, so it
    // must not count as a mirror.
    addMonitor("Kestrova 1", 1280 - 640, 0, 640, 400, true);
    addMonitor("Left Half", 0, 0, 640, 800);
    addMonitor("Left Copy", 0, 0, 640, 800);
    const auto displays = XcbMonitors::query(*connection);
    ASSERT_TRUE(displays);

    const DisplayInfo* virtualOne = find(*displays, "Kestrova 1");
    const DisplayInfo* left = find(*displays, "Left Half");
    const DisplayInfo* copy = find(*displays, "Left Copy");
    ASSERT_NE(virtualOne, nullptr);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(virtualOne->bounds, (Rect{640, 0, 640, 400}));
    EXPECT_TRUE(virtualOne->isMain);
    EXPECT_FALSE(left->isMain);
    // Setting a primary monitor moves the main flag instead of adding a second one.
    EXPECT_EQ(
        std::count_if(displays->begin(), displays->end(), [](const DisplayInfo& d) { return d.isMain; }), 1);
    // Whichever of the two equal rectangles the server lists second is the mirror.
    EXPECT_NE(left->mirrorsAnother, copy->mirrorsAnother);
    EXPECT_FALSE(virtualOne->mirrorsAnother);
    for (const auto& d : *displays) {
        EXPECT_TRUE(d.online) << d.name;
        EXPECT_GE(d.head, 0) << d.name;
    }
    EXPECT_EQ(XcbMonitors::bounds(*connection, virtualOne->id), virtualOne->bounds);
    // Interning the unknown name yields a valid atom that no monitor bears, so the lookup itself
    // has to come back empty.
    EXPECT_EQ(XcbMonitors::bounds(*connection, connection->atom("No Such Monitor")), std::nullopt);
}

TEST_F(XcbMonitorsTest, AGoneServerGivesNoList) {
    server->kill();
    // The connection was opened while the server ran. A failed query gives nullopt, which callers
    // can tell from an empty list.
    EXPECT_EQ(XcbMonitors::query(*connection), std::nullopt);
}

} // namespace
} // namespace kestrova
