// A virtual display joins the user's desktop at the end: the user's monitors keep their numbers and the
// primary, the main display stays one of theirs, and a profile given to the virtual display lands on the
// head it really has.
#include "os/display/ModeTiming.h"
#include "os/display/RandrRequests.h"
#include "os/display/XcbMonitors.h"
#include "os/display/XcbRandrSnapshot.h"
#include "os/display/XcbVirtualDisplays.h"
#include "os/screenprofile/ScreenProfile.h"
#include "os/screenprofile/XcbDisplayProfiles.h"
#include "os/x11/XcbReply.h"
#include "tests/support/RootProperty.h"
#include "tests/support/XorgDummyServer.h"
#include "tests/support/XvfbServer.h"

#include <algorithm>
#include <cstring>
#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcbext.h>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 13 + seed);
    }
    return bytes;
}

// Just the size in pixels varies between the displays of these tests; the single mode offered has
// that same size at 60 Hz.
VirtualDisplayPlan planOf(int width, int height) {
    VirtualDisplayPlan plan;
    plan.name = "Test Viewer";
    plan.pixelWidth = width;
    plan.pixelHeight = height;
    plan.sizeMM = {300, 170};
    plan.modes = {{width, height, 60}};
    return plan;
}

// Xinerama's screens, which window managers and panels number monitors by: the server makes them from
// the lit monitors. Asked for with a plain QueryScreens request (no client library needed).
std::vector<Rect> xineramaScreens(const XcbConnection& connection) {
    // Static because xcb writes an id into this struct on first use and finds its cached answer
    // about the extension by it.
    static xcb_extension_t xinerama{"XINERAMA", 0};
    xcb_connection_t* c = connection.get();
    // This reply belongs to xcb's cache and must not be freed, unlike the one waited for below.
    const xcb_query_extension_reply_t* present = xcb_get_extension_data(c, &xinerama);
    if (present == nullptr || !present->present) {
        ADD_FAILURE() << "the server has no Xinerama";
        return {};
    }
    // The four-byte request header. xcb_send_request fills in the opcodes and the length, so they
    // stay zero here.
    struct Request {
        std::uint8_t major = 0;
        std::uint8_t minor = 0;
        std::uint16_t length = 0;
    } request;
    // xcb_send_request may use the two entries before the pointer it is given, so the request sits
    // at index 2 and the call passes parts + 2.
    iovec parts[4] = {};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    constexpr std::uint8_t queryScreens = 5;
    // One part is sent, and the final 0 says that the request has a reply.
    const xcb_protocol_request_t protocol{1, &xinerama, queryScreens, 0};
    const unsigned int sequence = xcb_send_request(c, 0, parts + 2, &protocol);
    xcb_generic_error_t* error = nullptr;
    // Both the reply and the error are allocated for the caller, who frees them; freeing a null
    // error does nothing.
    auto* reply = static_cast<std::uint8_t*>(xcb_wait_for_reply(c, sequence, &error));
    std::free(error);
    std::vector<Rect> screens;
    if (reply == nullptr) {
        ADD_FAILURE() << "no answer to Xinerama's QueryScreens";
        return screens;
    }
    // The count is at byte 8 of the 32-byte fixed part. After that come 8 bytes for each screen:
    // signed x and y, then unsigned width and height. The second screen's size, for example, is at
    // 32 + 8 + 4 = 44. Copying with memcpy avoids reading through a misaligned or wrongly typed
    // pointer.
    std::uint32_t count = 0;
    std::memcpy(&count, reply + 8, sizeof count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int16_t xy[2] = {};
        std::uint16_t size[2] = {};
        std::memcpy(xy, reply + 32 + i * 8, sizeof xy);
        std::memcpy(size, reply + 32 + i * 8 + 4, sizeof size);
        screens.push_back({double(xy[0]), double(xy[1]), double(size[0]), double(size[1])});
    }
    std::free(reply);
    return screens;
}

// One lit monitor as the server lists it.
struct Listed {
    std::string name;
    bool primary = false;

    // Compares the name and the primary flag, so comparing two lists also checks their order and
    // which monitor is primary.
    friend bool operator==(const Listed&, const Listed&) = default;
};

// Lets a failed comparison print the monitors by name.
std::ostream& operator<<(std::ostream& out, const Listed& m) {
    return out << m.name << (m.primary ? " (primary)" : "");
}

// A separate client's view of the server, used to look at the monitors while the displays under
// test come and go. Its queries go to the server each time and nothing is cached, so a result
// shows the state at the moment of the call. They dereference the connection, so opening it must
// have succeeded.
class MonitorOrder {
public:
    explicit MonitorOrder(const std::string& display) : connection_(XcbConnection::open(display)) {
        if (connection_) {
            // The reply isn't needed, but RandR expects a client to announce its version before
            // other requests, and the monitor requests came with 1.5.
            xcb_connection_t* c = connection_->get();
            XcbReply<xcb_randr_query_version_reply_t> version(
                xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        }
    }

    const XcbConnection& connection() const { return *connection_; }

    // The lit monitors in the server's order: the order of Xinerama's screens and of every desktop's
    // monitor numbers.
    std::vector<Listed> lit() const {
        xcb_connection_t* c = connection_->get();
        // The last argument, 1, asks for active monitors only.
        XcbReply<xcb_randr_get_monitors_reply_t> reply(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, connection_->root(), 1), nullptr));
        std::vector<Listed> out;
        // A failed query gives an empty list, which the callers' checks on the size turn into a
        // test failure.
        if (!reply) {
            return out;
        }
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
             xcb_randr_monitor_info_next(&it)) {
            XcbReply<xcb_get_atom_name_reply_t> name(
                xcb_get_atom_name_reply(c, xcb_get_atom_name(c, it.data->name), nullptr));
            // The name in the reply has no terminating zero, so its length must be passed. A name
            // that can't be read becomes an empty string.
            out.push_back(
                {name ? std::string(xcb_get_atom_name_name(name.get()),
                                    static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())))
                      : std::string(),
                 it.data->primary != 0});
        }
        return out;
    }

    // A virtual display's displayID() is the atom of its monitor's name, so this turns a listed
    // name into something to compare with it.
    std::uint32_t atom(const std::string& name) const { return connection_->atom(name.c_str()); }

    // The display list's main display, by its monitor's name.
    std::string mainDisplay() const {
        // The result is empty when the query fails or no display is marked main, and "?" when the
        // main one's name can't be read. It goes through XcbMonitors rather than the server's
        // list, because the choice of the main display is what the tests check.
        const auto displays = XcbMonitors::query(*connection_);
        std::string main;
        for (const auto& d : displays.value_or(std::vector<DisplayInfo>{})) {
            if (d.isMain) {
                EXPECT_TRUE(main.empty()) << "two main displays";
                XcbReply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(
                    connection_->get(), xcb_get_atom_name(connection_->get(), d.id), nullptr));
                main = name ? std::string(xcb_get_atom_name_name(name.get()),
                                          static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())))
                            : "?";
            }
        }
        return main;
    }

private:
    std::optional<XcbConnection> connection_;
};

// The user's desk on the dummy driver: DUMMY0 (1024 × 768 at the origin) and DUMMY2 (800 × 600 right of
// it), so the spare DUMMY1's CRTC lies between theirs.
class XorgMonitorOrderTest : public ::testing::TestWithParam<const char*> {
protected:
    // Builds the desk, applies the primary named by the parameter and records the state that the
    // test later expects to find unchanged. A skip or a failed assertion here keeps the test body
    // from running, so the body can use the members without checking them.
    void SetUp() override {
        if (const auto why = test::XorgDummyServer::unavailable()) {
            GTEST_SKIP() << *why;
        }
        server = test::XorgDummyServer::start();
        ASSERT_NE(server, nullptr) << "Xorg with the dummy driver did not start";
        order.emplace(server->display());
        const XcbConnection& connection = order->connection();
        const auto snapshot = XcbRandrSnapshot::read(connection, XCB_ATOM_NONE);
        ASSERT_TRUE(snapshot);
        const auto second = std::find_if(snapshot->outputs.begin(), snapshot->outputs.end(),
                                         [](const auto& o) { return o.name == "DUMMY2"; });
        ASSERT_NE(second, snapshot->outputs.end());
        // The output can show the mode only after it has been created and added to that output, so
        // these two steps come before setCrtc.
        const auto mode =
            RandrRequests::createMode(connection, "Desk 800x600", ModeTiming::reducedBlanking(800, 600, 60));
        ASSERT_TRUE(mode);
        ASSERT_TRUE(RandrRequests::addOutputMode(connection, second->id, *mode));
        // The screen must grow first, as the server refuses a CRTC that reaches outside it: 1024 +
        // 800 = 1824 wide, and the taller monitor's 768 high. The millimetres correspond to about
        // 96 dpi.
        ASSERT_TRUE(RandrRequests::setScreenSize(connection, 1824, 768, 483, 203));
        ASSERT_TRUE(
            RandrRequests::setCrtc(connection, second->possibleCrtcs.front(), 1024, 0, *mode, {second->id}));

        const std::string primary = GetParam();
        // An empty parameter matches no output and leaves XCB_NONE, which clears the primary. The
        // assertion after the loop fails if a named output doesn't exist.
        xcb_randr_output_t primaryOutput = XCB_NONE;
        for (const auto& output : snapshot->outputs) {
            if (output.name == primary) {
                primaryOutput = output.id;
            }
        }
        ASSERT_EQ(primaryOutput == XCB_NONE, primary.empty());
        // The checked form waits for the server's verdict, so the list read next already reflects
        // the new primary.
        XcbReply<xcb_generic_error_t> error(xcb_request_check(
            connection.get(),
            xcb_randr_set_output_primary_checked(connection.get(), connection.root(), primaryOutput)));
        ASSERT_EQ(error, nullptr);

        before = order->lit();
        ASSERT_EQ(before.size(), 2u);
        const std::vector<std::string> names{before[0].name, before[1].name};
        if (primary == "DUMMY2") {
            ASSERT_EQ(names, (std::vector<std::string>{"DUMMY2", "DUMMY0"})) << "the primary comes first";
        } else {
            // With DUMMY0 primary or with none at all, DUMMY0 leads the list. These checks pin
            // down the starting order, without which the later comparison would prove little.
            ASSERT_EQ(names, (std::vector<std::string>{"DUMMY0", "DUMMY2"}));
        }
        ASSERT_EQ(before[0].primary, !primary.empty());
        mainBefore = order->mainDisplay();
        // Without a primary the main display is DUMMY0, the monitor at the origin.
        ASSERT_EQ(mainBefore, primary.empty() ? "DUMMY0" : primary);
        xineramaBefore = xineramaScreens(connection);
        ASSERT_EQ(xineramaBefore.size(), 2u);
    }

    // Declared before the connection in order, so it is destroyed after it.
    std::unique_ptr<test::XorgDummyServer> server;
    std::optional<MonitorOrder> order;
    std::vector<Listed> before;
    std::string mainBefore;
    std::vector<Rect> xineramaBefore;
};

TEST_P(XorgMonitorOrderTest, TheVirtualDisplayComesAfterTheUsersMonitorsAndTakesNoneOfTheirPlaces) {
    XcbVirtualDisplays displays(server->display());
    // Both displays exist only as long as these handles, so the test ends each by resetting its
    // handle.
    auto first = displays.create(planOf(1280, 720));
    ASSERT_NE(first, nullptr) << server->log();
    ASSERT_TRUE(first->pointerCanReach());
    auto second = displays.create(planOf(640, 480));
    ASSERT_NE(second, nullptr);

    const std::vector<Listed> after = order->lit();
    ASSERT_EQ(after.size(), before.size() + 2);
    // The first two entries must equal the old list, flags included; the two virtual displays may
    // only follow them, in the order they were created.
    EXPECT_EQ(std::vector<Listed>(after.begin(), after.begin() + static_cast<long>(before.size())), before)
        << "monitor 0, the primary and the order of the user's monitors stay";
    EXPECT_EQ(order->atom(after[2].name), first->displayID());
    EXPECT_EQ(order->atom(after[3].name), second->displayID());
    EXPECT_FALSE(after[2].primary || after[3].primary);
    EXPECT_EQ(order->mainDisplay(), mainBefore) << "the host's main display is the user's";
    const std::vector<Rect> xinerama = xineramaScreens(order->connection());
    ASSERT_EQ(xinerama.size(), xineramaBefore.size() + 2);
    EXPECT_EQ(std::vector<Rect>(xinerama.begin(), xinerama.begin() + 2), xineramaBefore)
        << "Xinerama's screen 0 and 1 stay the user's";
    // The desk ends at x = 1824, so the first virtual display starts right there, level with its
    // top.
    EXPECT_EQ(xinerama[2], (Rect{1824, 0, 1280, 720}));

    // The user's colour daemon's profiles stay on their heads; ours goes on the virtual display's head.
    const Bytes userFirst = pattern(400, 1);
    const Bytes userSecond = pattern(500, 2);
    test::setRootProperty(server->display(), ScreenProfile::propertyName(0), userFirst);
    test::setRootProperty(server->display(), ScreenProfile::propertyName(1), userSecond);
    auto profiles = XcbDisplayProfiles::open(server->display());
    ASSERT_NE(profiles, nullptr);
    const Bytes ours = pattern(600, 3);
    ASSERT_TRUE(profiles->assign(first->displayID(), ours));
    // Heads count from 0 in list order: the user's monitors are 0 and 1, so the first virtual
    // display is 2.
    EXPECT_EQ(ScreenProfile::read(2, server->display()), ours) << "\"_ICC_PROFILE_2\" is the display's head";
    EXPECT_EQ(ScreenProfile::read(0, server->display()), userFirst);
    EXPECT_EQ(ScreenProfile::read(1, server->display()), userSecond);
    EXPECT_EQ(profiles->current(first->displayID()), ours);

    // Once the first goes, the second's head moves up and its profile with it; the user's stay.
    profiles->restore(first->displayID());
    first.reset();
    // With the first display gone, the second moves from head 3 to head 2. Assigning must look the
    // head up afresh: a remembered 3 would leave property 2 without this profile.
    ASSERT_TRUE(profiles->assign(second->displayID(), ours));
    EXPECT_EQ(ScreenProfile::read(2, server->display()), ours);
    EXPECT_EQ(ScreenProfile::read(0, server->display()), userFirst);
    EXPECT_EQ(ScreenProfile::read(1, server->display()), userSecond);
    // The profiles object goes before the display whose profile it still holds.
    profiles.reset();
    second.reset();
    // With both displays gone, the list must match the recorded one in names, order and primary
    // flag.
    EXPECT_EQ(order->lit(), before);
    EXPECT_EQ(order->mainDisplay(), mainBefore);
}

INSTANTIATE_TEST_SUITE_P(Primaries, XorgMonitorOrderTest, ::testing::Values("DUMMY0", "DUMMY2", ""),
                         [](const auto& instance) {
                             // The empty parameter gets a name of its own, as the suffix alone
                             // would read as if there were a primary.
                             const std::string name = instance.param;
                             return name.empty() ? std::string("NoPrimary") : name + "Primary";
                         });

// Where no spare output exists the display is a monitor set by a client, which the server lists before
// the user's own when none is primary; the main display is still theirs.
TEST(XvfbMonitorOrderTest, ABareMonitorListedFirstIsNeverTheMainDisplay) {
    // Started large and then shown at 1600 × 1200, so that the screen has room to grow.
    auto server = test::XvfbServer::start(3200, 1200);
    ASSERT_NE(server, nullptr) << "Xvfb did not start";
    MonitorOrder order(server->display());
    const auto snapshot = XcbRandrSnapshot::read(order.connection(), XCB_ATOM_NONE);
    // The single output is already in use, so none is spare for a virtual display.
    ASSERT_TRUE(snapshot && snapshot->outputs.size() == 1u);
    const auto& output = snapshot->outputs.front();
    const auto mode = RandrRequests::createMode(order.connection(), "1600x1200",
                                                ModeTiming::reducedBlanking(1600, 1200, 60));
    ASSERT_TRUE(mode);
    ASSERT_TRUE(RandrRequests::addOutputMode(order.connection(), output.id, *mode));
    // The reverse of the order used when the desk grows: the CRTC must shrink to 1600 × 1200
    // first, because the screen can't be made smaller than what a CRTC still shows.
    ASSERT_TRUE(RandrRequests::setCrtc(order.connection(), output.crtc, 0, 0, *mode, {output.id}));
    ASSERT_TRUE(RandrRequests::setScreenSize(order.connection(), 1600, 1200, 423, 317));
    // With no primary, nothing holds the user's monitor at the front of the server's list.
    XcbReply<xcb_generic_error_t> error(xcb_request_check(
        order.connection().get(),
        xcb_randr_set_output_primary_checked(order.connection().get(), order.connection().root(), XCB_NONE)));
    ASSERT_EQ(error, nullptr);
    ASSERT_EQ(order.mainDisplay(), "screen");

    XcbVirtualDisplays displays(server->display());
    auto display = displays.create(planOf(320, 200));
    ASSERT_NE(display, nullptr);
    // Unlike on the dummy driver, the pointer can't get to a display that is a bare monitor.
    EXPECT_FALSE(display->pointerCanReach());
    const auto after = order.lit();
    ASSERT_EQ(after.size(), 2u);
    // The virtual display comes first and the user's monitor second, so taking the first entry as
    // the main display would pick the wrong one. The last check shows that "screen" is still
    // chosen.
    EXPECT_EQ(order.atom(after[0].name), display->displayID()) << "the server's own order";
    EXPECT_EQ(order.mainDisplay(), "screen");
}

} // namespace
} // namespace kestrova
