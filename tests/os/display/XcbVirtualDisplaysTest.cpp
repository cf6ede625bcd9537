/*
 * Exercises XcbVirtualDisplays from creation to release on two kinds of private X server. On Xorg
 * with the dummy driver a display lights a spare output, which the pointer and capture can reach.
 * On Xvfb, where no output is spare, it becomes a bare monitor area. Both fixtures record the
 * server's state before a display is made, and many tests compare it again after the release to
 * show that nothing was left behind. Checks go through a connection of the test's own, so they see
 * what the server holds.
 */
#include "os/display/XcbVirtualDisplays.h"

#include "os/capture/XcbCaptureBackend.h"
#include "os/display/RandrRequests.h"
#include "os/display/XcbMonitors.h"
#include "os/display/XcbRandrSnapshot.h"
#include "os/x11/XcbReply.h"
#include "tests/support/XClient.h"
#include "tests/support/XorgDummyServer.h"
#include "tests/support/XvfbServer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using namespace std::chrono_literals;
// An upper limit only: the waits that use it end as soon as their condition holds.
constexpr auto patience = 20s;

// The plan offers a single mode of exactly the display's pixel size. Some tests pass 0 × 0
// millimetres, which stands for no physical size given.
VirtualDisplayPlan planOf(int width, int height, double widthMM, double heightMM) {
    VirtualDisplayPlan plan;
    plan.name = "Test Viewer";
    plan.pixelWidth = width;
    plan.pixelHeight = height;
    plan.sizeMM = {widthMM, heightMM};
    plan.modes = {{width, height, 60}};
    return plan;
}

// The parts of the server's state a virtual display touches, to compare before and after.
struct ServerState {
    int screenWidth = 0;
    int screenHeight = 0;
    int screenWidthMM = 0;
    int screenHeightMM = 0;
    std::vector<std::string> monitors;
    std::vector<std::string> litOutputs;
    std::vector<std::string> modes;

    // The vectors compare in order too, so monitors, outputs and modes must come back in the same
    // sequence to count as restored.
    friend bool operator==(const ServerState&, const ServerState&) = default;
};

// GoogleTest prints through this operator when a comparison fails, so a mismatch shows both states
// in full.
std::ostream& operator<<(std::ostream& out, const ServerState& s) {
    out << s.screenWidth << "x" << s.screenHeight << " (" << s.screenWidthMM << "x" << s.screenHeightMM
        << " mm), monitors:";
    for (const auto& m : s.monitors) {
        out << " " << m;
    }
    out << ", lit:";
    for (const auto& o : s.litOutputs) {
        out << " " << o;
    }
    out << ", our modes:";
    for (const auto& m : s.modes) {
        out << " " << m;
    }
    return out;
}

// A monitor's millimetres as the server reports them.
struct MonitorSize {
    int widthMM = 0;
    int heightMM = 0;
    int outputs = 0;
};

// Shared by both server fixtures. Their SetUp starts the server, fills in serverDisplay and calls
// connect before it uses any of the readers below.
class VirtualDisplaysTest : public ::testing::Test {
protected:
    void connect(const std::string& display) {
        connection = XcbConnection::open(display);
        ASSERT_TRUE(connection);
        // The object under test gets the display's name, not the connection above, so the test
        // reads the server independently of it.
        displays = std::make_unique<XcbVirtualDisplays>(display);
        displays->onNotice = [this](const std::string& line) { notices.push_back(line); };
    }

    XcbRandrSnapshot snapshot() {
        auto read = XcbRandrSnapshot::read(*connection, connection->atom(XcbVirtualDisplays::markProperty));
        // A failed read marks the test as failed but still returns an empty snapshot, so callers
        // need no check of their own.
        EXPECT_TRUE(read);
        return read ? *read : XcbRandrSnapshot{};
    }

    ServerState state() {
        ServerState s;
        // Screen sizes in an XCB setup are those of the moment of connecting. The long-lived
        // connection would keep reporting the old size after a resize, so each call opens a new
        // one.
        const auto fresh = XcbConnection::open(serverDisplay);
        if (fresh) {
            s.screenWidth = fresh->screen()->width_in_pixels;
            s.screenHeight = fresh->screen()->height_in_pixels;
            s.screenWidthMM = fresh->screen()->width_in_millimeters;
            s.screenHeightMM = fresh->screen()->height_in_millimeters;
        }
        const XcbRandrSnapshot now = snapshot();
        for (const auto& m : now.monitors) {
            s.monitors.push_back(m.nameText);
        }
        for (const auto& o : now.outputs) {
            // An output counts as lit when a CRTC drives it. Being connected is not enough.
            if (o.crtc != XCB_NONE) {
                s.litOutputs.push_back(o.name);
            }
        }
        for (const auto& m : now.modes) {
            // Searching backwards from position 0 matches at the very start only, so this keeps
            // the modes whose name begins with our prefix and skips the server's own.
            if (m.name.rfind(XcbVirtualDisplays::namePrefix, 0) == 0) {
                s.modes.push_back(m.name);
            }
        }
        return s;
    }

    // Looks the display up in a new query each time and returns a copy. Both a failed query and an
    // unknown id give nullopt.
    std::optional<DisplayInfo> listed(std::uint32_t id) {
        const auto all = XcbMonitors::query(*connection);
        if (!all) {
            return std::nullopt;
        }
        for (const auto& d : *all) {
            if (d.id == id) {
                return d;
            }
        }
        return std::nullopt;
    }

    std::optional<MonitorSize> monitorSize(std::uint32_t id) {
        xcb_connection_t* c = connection->get();
        // The last argument asks for active monitors only.
        XcbReply<xcb_randr_get_monitors_reply_t> reply(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, connection->root(), 1), nullptr));
        if (!reply) {
            return std::nullopt;
        }
        // Monitor records vary in length because each is followed by its outputs, so they have to
        // be walked with XCB's iterator and not by index.
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
             xcb_randr_monitor_info_next(&it)) {
            if (it.data->name == id) {
                return MonitorSize{static_cast<int>(it.data->width_in_millimeters),
                                   static_cast<int>(it.data->height_in_millimeters), it.data->nOutput};
            }
        }
        return std::nullopt;
    }

    std::string serverDisplay;
    std::optional<XcbConnection> connection;
    std::unique_ptr<XcbVirtualDisplays> displays;
    std::vector<std::string> notices;
};

// The starting point for these tests is one lit output, DUMMY0, on a screen 1024 pixels wide, so
// the first virtual display begins at x = 1024.
class XorgVirtualDisplaysTest : public VirtualDisplaysTest {
protected:
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running, so a machine without this
        // server reports a skip and not a failure.
        if (const auto why = test::XorgDummyServer::unavailable()) {
            GTEST_SKIP() << *why;
        }
        server = test::XorgDummyServer::start();
        ASSERT_NE(server, nullptr) << "Xorg with the dummy driver did not start";
        serverDisplay = server->display();
        connect(serverDisplay);
        // Taken before any virtual display exists. Tests compare against it once they have
        // released theirs.
        before = state();
        ASSERT_EQ(before.screenWidth, 1024);
        ASSERT_EQ(before.litOutputs, std::vector<std::string>{"DUMMY0"});
    }

    // Where the pointer is, in root coordinates.
    std::pair<int, int> pointer() {
        xcb_connection_t* c = connection->get();
        XcbReply<xcb_query_pointer_reply_t> reply(
            xcb_query_pointer_reply(c, xcb_query_pointer(c, connection->root()), nullptr));
        // A failed query gives (-1, -1), which cannot be a place on the root window, so the
        // comparisons fail instead of passing by chance.
        return reply ? std::pair<int, int>{reply->root_x, reply->root_y} : std::pair<int, int>{-1, -1};
    }

    std::unique_ptr<test::XorgDummyServer> server;
    ServerState before;
};

// Pictures of one display from the capture backend, as its capture thread delivers them.
class Pictures {
public:
    CaptureStream::Output output() {
        return [this](const CaptureSample& sample) {
            // A sample without an image is ignored and the previous picture stays.
            if (sample.image) {
                std::lock_guard guard(lock_);
                latest_ = sample.image;
                changed_.notify_all();
            }
        };
    }

    // Waits for a picture in which the pixel at (x, y) is `bgra`.
    bool waitForPixel(int x, int y, std::uint32_t bgra) {
        std::unique_lock guard(lock_);
        // The size is checked before the pixel is read, so a picture smaller than expected counts
        // as not there yet. The four bytes are compared as one word: on a little-endian machine
        // 0xFF3366CC is stored as CC 66 33 FF, which is blue, green, red, alpha.
        return changed_.wait_for(guard, patience, [&] {
            return latest_ && x < latest_->width && y < latest_->height &&
                   reinterpret_cast<const std::uint32_t*>(latest_->row(y))[x] == bgra;
        });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::shared_ptr<const PixelBuffer> latest_;
};

TEST_F(XorgVirtualDisplaysTest, ADisplayAppearsRightOfTheExistingOneAndThePointerAndCaptureReachIt) {
    // The millimetres asked for here are not what the server will report: on a real output the
    // driver supplies its own, as checked below.
    auto display = displays->create(planOf(1280, 720, 301.4, 169.6));
    ASSERT_NE(display, nullptr) << server->log();
    EXPECT_TRUE(display->pointerCanReach());
    EXPECT_TRUE(notices.empty());

    const auto info = listed(display->displayID());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->bounds, (Rect{1024, 0, 1280, 720}));
    EXPECT_TRUE(info->online);
    EXPECT_FALSE(info->isMain);
    EXPECT_EQ(info->name, "DUMMY1") << "the monitor is the one the server made for the lit output";
    EXPECT_TRUE(displays->isOnline(display->displayID()));
    const auto size = monitorSize(display->displayID());
    ASSERT_TRUE(size);
    // The driver's millimetres for an output without a panel: 96 pixels per inch.
    EXPECT_NEAR(size->widthMM, 1280 * 25.4 / 96, 1);
    EXPECT_NEAR(size->heightMM, 720 * 25.4 / 96, 1);
    EXPECT_EQ(size->outputs, 1) << "the monitor is the lit output's";

    const ServerState now = state();
    EXPECT_EQ(now.screenWidth, 1024 + 1280);
    EXPECT_EQ(now.screenHeight, 768);
    // The screen grows from 1024 to 2304 pixels, 2.25 times as wide, so its millimetres must grow
    // by the same factor. The height stays at 768 because the new display is only 720 high.
    EXPECT_EQ(now.screenWidthMM, std::lround(before.screenWidthMM * 2304.0 / 1024)) << "the density is kept";
    EXPECT_EQ(now.screenHeightMM, before.screenHeightMM);
    EXPECT_EQ(now.litOutputs.size(), 2u);
    EXPECT_EQ(now.modes, std::vector<std::string>{"Kestrova 1280x720"});

    auto client = test::XClient::connect(serverDisplay);
    ASSERT_TRUE(client);
    client->warp(1024 + 640, 360);
    EXPECT_EQ(pointer(), (std::pair<int, int>{1024 + 640, 360})) << "the pointer moves onto the display";
    // This is the display's last pixel, x = 2303 and y = 719, so the pointer reaches the far
    // corner and not just the middle.
    client->warp(1024 + 1279, 719);
    EXPECT_EQ(pointer(), (std::pair<int, int>{1024 + 1279, 719}));

    // The capture backend lists the display and records what is drawn on it.
    auto backend = std::make_shared<XcbCaptureBackend>(serverDisplay, nullptr);
    // Read straight after the call below, so the test counts on the answer having come before
    // shareableContent returns.
    std::optional<CaptureDisplay> found;
    backend->shareableContent(
        [&](const std::optional<std::vector<CaptureDisplay>>& all, const std::optional<std::string>&) {
            for (const auto& d : all.value_or(std::vector<CaptureDisplay>{})) {
                if (d.displayID == display->displayID()) {
                    found = d;
                }
            }
        });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->frame, (Rect{1024, 0, 1280, 720}));
    CaptureConfiguration configuration;
    configuration.width = 1280;
    configuration.height = 720;
    configuration.native = true;
    Pictures pictures;
    auto stream = backend->makeStream(*found, configuration, [](const std::string&) {});
    ASSERT_EQ(stream->addOutput(pictures.output()), std::nullopt);
    std::mutex lock;
    std::condition_variable answered;
    // The outer optional says whether an answer came, the inner one whether it was an error. A
    // successful start is therefore a set value that holds nullopt.
    std::optional<std::optional<std::string>> startError;
    stream->startCapture([&](const std::optional<std::string>& error) {
        std::lock_guard guard(lock);
        startError = error;
        answered.notify_all();
    });
    {
        std::unique_lock guard(lock);
        // The predicate covers both orders: an answer that came before this wait began is seen at
        // once.
        ASSERT_TRUE(answered.wait_for(guard, patience, [&] { return startError.has_value(); }));
        ASSERT_EQ(*startError, std::nullopt);
    }
    // Drawing uses root coordinates and pictures use the display's own, so root x 2024 is x 1000
    // in the picture.
    client->fill(1024 + 1000, 600, 50, 40, 0x3366CC);
    EXPECT_TRUE(pictures.waitForPixel(1000, 600, 0xFF3366CCu));
    // The rectangle is 50 × 40 from (1000, 600), so (1049, 639) is its last pixel. Checking both
    // corners shows that position and size are right.
    EXPECT_TRUE(pictures.waitForPixel(1049, 639, 0xFF3366CCu));
    // The stream goes first, so no capture is running on the display when it is removed.
    stream.reset();

    display.reset();
    EXPECT_EQ(state(), before) << "releasing removes monitor, mode and output use and restores the screen";
}

TEST_F(XorgVirtualDisplaysTest, TwoDisplaysAtOnceStandSideBySide) {
    auto first = displays->create(planOf(1280, 720, 300, 170));
    auto second = displays->create(planOf(800, 600, 200, 150));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->displayID(), second->displayID());
    EXPECT_TRUE(second->pointerCanReach());
    EXPECT_EQ(listed(first->displayID())->bounds, (Rect{1024, 0, 1280, 720}));
    // The second display starts where the first ends, at x = 2304, and brings the screen to 3104
    // pixels in width.
    EXPECT_EQ(listed(second->displayID())->bounds, (Rect{1024 + 1280, 0, 800, 600}));
    EXPECT_EQ(state().screenWidth, 1024 + 1280 + 800);
    EXPECT_EQ(state().litOutputs.size(), 3u);

    // The first goes while the second stays where it is.
    const auto firstID = first->displayID();
    first.reset();
    EXPECT_FALSE(listed(firstID).has_value());
    const auto stillThere = listed(second->displayID());
    ASSERT_TRUE(stillThere);
    // A gap of 1280 pixels now lies to its left. Moving the display to close it would shift
    // windows already placed there.
    EXPECT_EQ(stillThere->bounds, (Rect{1024 + 1280, 0, 800, 600}));
    EXPECT_EQ(state().litOutputs.size(), 2u);
    second.reset();
    EXPECT_EQ(state(), before);
}

TEST_F(XorgVirtualDisplaysTest, AMovedDisplayIsFollowed) {
    auto display = displays->create(planOf(1280, 720, 300, 170));
    ASSERT_NE(display, nullptr);
    // The user puts it below the existing display instead.
    const XcbRandrSnapshot now = snapshot();
    // With one virtual display made, the lit output that is not DUMMY0 must be its own.
    const auto output = std::find_if(now.outputs.begin(), now.outputs.end(),
                                     [](const auto& o) { return o.crtc != XCB_NONE && o.name != "DUMMY0"; });
    ASSERT_NE(output, now.outputs.end());
    // The screen grows to 1488 in height first, because RandR refuses a CRTC that reaches outside
    // the screen. The width stays at 2304 because the CRTC is still at x = 1024 at this point.
    ASSERT_TRUE(RandrRequests::setScreenSize(*connection, 2304, 768 + 720, 610, 394));
    ASSERT_TRUE(RandrRequests::setCrtc(*connection, output->crtc, 0, 768, now.crtc(output->crtc)->mode,
                                       {output->id}));

    // The id read before and after this call has to find the display at its new place.
    displays->followArrangement();
    const auto moved = listed(display->displayID());
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->bounds, (Rect{0, 768, 1280, 720}));
    EXPECT_TRUE(displays->isOnline(display->displayID()));
    display.reset();
    // Only the lit outputs are compared, since the test changed the screen size itself.
    EXPECT_EQ(state().litOutputs, before.litOutputs);
}

TEST_F(XorgVirtualDisplaysTest, TwoDisplaysOfOneSizeShareTheirModeUntilTheLastGoes) {
    auto first = displays->create(planOf(640, 480, 0, 0));
    auto second = displays->create(planOf(640, 480, 0, 0));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Modes are named by size, so the second display has to find the existing one. A second mode
    // of the same size would appear in this list.
    EXPECT_EQ(state().modes, std::vector<std::string>{"Kestrova 640x480"});
    // The mode is still in use by the second display here, so releasing the first must leave it in
    // place.
    first.reset();
    EXPECT_TRUE(displays->isOnline(second->displayID()));
    EXPECT_EQ(state().modes, std::vector<std::string>{"Kestrova 640x480"});
    second.reset();
    EXPECT_EQ(state(), before);
}

// An output, mode or monitor lost in each cycle would run the server out of spare outputs or show
// up in the final comparison.
TEST_F(XorgVirtualDisplaysTest, TwentyCyclesInARowStillGetARealOutput) {
    for (int i = 0; i < 20; ++i) {
        auto display = displays->create(planOf(1280, 720, 300, 170));
        ASSERT_NE(display, nullptr) << "cycle " << i;
        // A display that fell back to a bare monitor would still be created and online. Only this
        // check tells that it got an output.
        ASSERT_TRUE(display->pointerCanReach()) << "cycle " << i;
        ASSERT_TRUE(displays->isOnline(display->displayID())) << "cycle " << i;
        const auto id = display->displayID();
        display.reset();
        ASSERT_FALSE(displays->isOnline(id)) << "cycle " << i;
    }
    EXPECT_EQ(state(), before);
    EXPECT_TRUE(notices.empty());
}

TEST_F(XorgVirtualDisplaysTest, WhatACrashedRunLeftIsRemovedAtStart) {
    // A run that makes two displays and dies without releasing them.
    const pid_t run = ::fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        // The child makes its own object from the display's name and leaves the inherited
        // connection alone, because both processes share that socket. It ends through _exit, which
        // runs no destructors, so both displays stay on the server while the exit code still tells
        // whether they were made.
        XcbVirtualDisplays crashing(serverDisplay);
        auto lit = crashing.create(planOf(1280, 720, 300, 170));
        auto other = crashing.create(planOf(800, 600, 200, 150));
        ::_exit(lit && other ? 0 : 1);
    }
    int status = -1;
    // Waiting for the child makes sure its process has ended before anything is treated as a
    // leftover.
    ASSERT_EQ(::waitpid(run, &status, 0), run);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A bare monitor of ours too, as the fallback leaves it.
    ASSERT_TRUE(RandrRequests::setMonitor(*connection, connection->atom("Kestrova 7"), {},
                                          {1024, 0, 100, 100}, 10, 10));
    // Guards the test itself: without leftovers the checks below would pass and prove nothing.
    ASSERT_NE(state(), before);

    displays->removeLeftovers();
    // The fields are compared one by one, and the screen's millimetres are not among them.
    EXPECT_EQ(state().monitors, before.monitors);
    EXPECT_EQ(state().litOutputs, before.litOutputs);
    EXPECT_EQ(state().modes, before.modes);
    EXPECT_EQ(state().screenWidth, before.screenWidth);
    EXPECT_EQ(state().screenHeight, before.screenHeight);
    // One line covers the whole clean-up, however many displays and monitors were removed.
    EXPECT_EQ(notices,
              std::vector<std::string>{"Virtual display: removed the displays an earlier run left behind"});

    // The outputs it used are spare again.
    auto display = displays->create(planOf(1280, 720, 300, 170));
    ASSERT_NE(display, nullptr);
    EXPECT_TRUE(display->pointerCanReach());
    EXPECT_EQ(listed(display->displayID())->bounds, (Rect{1024, 0, 1280, 720}));

    // With nothing left over, nothing is said.
    notices.clear();
    // This time a live display of this same object is present, so the clean-up has to tell it from
    // a leftover.
    displays->removeLeftovers();
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(displays->isOnline(display->displayID())) << "our own displays are not leftovers";
}

TEST_F(XorgVirtualDisplaysTest, ASizeTheServerRefusesFailsCleanly) {
    // The grown screen would pass the driver's video memory (17408 × 16384 × 4 bytes > 1 GiB).
    EXPECT_EQ(displays->create(planOf(16384, 16384, 0, 0)), nullptr);
    // The comparison after each refusal shows that no mode, monitor or lit output remains from the
    // attempt.
    EXPECT_EQ(state(), before);
    // The log proves that the request reached the server, so this covers undoing a half-made
    // display and not just an early size check.
    EXPECT_NE(server->log().find("Unable to set up a virtual screen size of 17408x16384"), std::string::npos)
        << "the server itself refused the grown screen";
    // Wider than the screen can ever be.
    EXPECT_EQ(displays->create(planOf(32000, 100, 0, 0)), nullptr);
    EXPECT_EQ(state(), before);
    // A large one that fits still works afterwards.
    auto display = displays->create(planOf(5120, 2880, 597, 336));
    ASSERT_NE(display, nullptr);
    EXPECT_TRUE(display->pointerCanReach());
    EXPECT_EQ(listed(display->displayID())->bounds, (Rect{1024, 0, 5120, 2880}));
    display.reset();
    EXPECT_EQ(state(), before);
}

TEST_F(XorgVirtualDisplaysTest, AGoneServerRefusesQuietly) {
    auto display = displays->create(planOf(1280, 720, 300, 170));
    ASSERT_NE(display, nullptr);
    server->kill();
    EXPECT_FALSE(displays->isOnline(display->displayID()));
    // The release has no server left to talk to, and it must still return without bringing the
    // process down.
    display.reset();
    EXPECT_EQ(displays->create(planOf(1280, 720, 300, 170)), nullptr);
}

// Xvfb has one output and one CRTC, both in use: the display is a bare monitor.
class XvfbVirtualDisplaysTest : public VirtualDisplaysTest {
protected:
    void SetUp() override {
        // Started large and then shown at 1600 × 1200, so that the screen has room to grow.
        server = test::XvfbServer::start(3200, 1200);
        ASSERT_NE(server, nullptr) << "Xvfb did not start";
        serverDisplay = server->display();
        connect(serverDisplay);
        const XcbRandrSnapshot now = snapshot();
        ASSERT_EQ(now.outputs.size(), 1u);
        // The order matters: the mode has to exist before the output can take it, and the output
        // has to offer it before the CRTC can show it.
        const auto mode =
            RandrRequests::createMode(*connection, "1600x1200", ModeTiming::reducedBlanking(1600, 1200, 60));
        ASSERT_TRUE(mode);
        ASSERT_TRUE(RandrRequests::addOutputMode(*connection, now.outputs[0].id, *mode));
        ASSERT_TRUE(
            RandrRequests::setCrtc(*connection, now.outputs[0].crtc, 0, 0, *mode, {now.outputs[0].id}));
        // The screen shrinks last, because RandR refuses a size that an active CRTC does not fit
        // into, and until the line above the CRTC covered 3200 pixels.
        ASSERT_TRUE(RandrRequests::setScreenSize(*connection, 1600, 1200, 423, 317));
        // Recorded only now, so the 1600-pixel screen and not the 3200-pixel start is the state to
        // return to.
        before = state();
        ASSERT_EQ(before.screenWidth, 1600);
    }

    std::unique_ptr<test::XvfbServer> server;
    ServerState before;
};

TEST_F(XvfbVirtualDisplaysTest, WithoutASpareOutputTheDisplayIsAMonitorAndSaysSoOnce) {
    auto display = displays->create(planOf(1280, 720, 300, 170));
    ASSERT_NE(display, nullptr);
    // This is how a caller learns of the fallback. In the list the display looks like any other.
    EXPECT_FALSE(display->pointerCanReach());
    const auto info = listed(display->displayID());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->bounds, (Rect{1600, 0, 1280, 720}));
    EXPECT_EQ(info->name, "Kestrova 1");
    EXPECT_TRUE(displays->isOnline(display->displayID()));
    const auto size = monitorSize(display->displayID());
    ASSERT_TRUE(size);
    // Without an output there is no driver to supply a size, so the plan's millimetres are
    // reported unchanged.
    EXPECT_EQ(size->widthMM, 300);
    EXPECT_EQ(size->heightMM, 170);
    EXPECT_EQ(size->outputs, 0);
    EXPECT_EQ(state().screenWidth, 1600 + 1280) << "the screen holds the monitor";
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0],
              "Virtual display: this X server has no spare output, so the 1280\u00D7720 display is a "
              "monitor area only: windows can be moved onto it, but the pointer cannot reach it");

    // What the notice means: X keeps the pointer on the areas that CRTCs show.
    auto client = test::XClient::connect(serverDisplay);
    ASSERT_TRUE(client);
    // The target x is 2240, inside the monitor but outside the only CRTC, so the server holds the
    // pointer left of 1600.
    client->warp(1600 + 640, 360);
    xcb_connection_t* c = connection->get();
    XcbReply<xcb_query_pointer_reply_t> where(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, connection->root()), nullptr));
    ASSERT_TRUE(where);
    EXPECT_LT(where->root_x, 1600);

    // A second one is said no more; it does not fit the screen's largest size (3200 wide).
    auto second = displays->create(planOf(320, 200, 0, 0));
    // This display ends at 1600 + 1280 + 320 = 3200, which uses up the screen's largest width
    // exactly.
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(listed(second->displayID())->bounds, (Rect{1600 + 1280, 0, 320, 200}));
    EXPECT_EQ(notices.size(), 1u);
    // Another 640 pixels would need a width of 3840.
    EXPECT_EQ(displays->create(planOf(640, 480, 0, 0)), nullptr) << "beyond the screen's largest size";

    second.reset();
    display.reset();
    EXPECT_EQ(state(), before);
}

} // namespace
} // namespace kestrova
