/*
 * Runs XcbDisplays against a private Xvfb server and checks that its change notices reach the
 * owner through the main queue. The monitor list is read once at the start and again after a
 * second X client has added monitors. The test's thread is the only one that runs the ManualQueue,
 * so runUntil has to alternate between running due work and a short real sleep while the server
 * and the other thread catch up.
 */
#include "os/display/XcbDisplays.h"

#include "os/x11/XcbRandr.h"
#include "os/x11/XcbReply.h"
#include "tests/fakes/ManualQueue.h"
#include "tests/fakes/VirtualClock.h"
#include "tests/support/XClient.h"
#include "tests/support/XvfbServer.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Runs what other threads queued until `done` holds; a bounded real-time poll.
template <typename Predicate>
bool runUntil(ManualQueue& queue, Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // Queued work runs before the check, so a notice that is already waiting counts in this
        // same round.
        queue.runDue();
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(XcbDisplays, ListsMonitorsAndHearsOfChangesOnTheMainQueue) {
    auto server = test::XvfbServer::start(1024, 768);
    ASSERT_NE(server, nullptr) << "Xvfb did not start";
    auto client = test::XClient::connect(server->display());
    ASSERT_TRUE(client);
    VirtualClock clock;
    ManualQueue main(clock);
    int notices = 0;
    {
        XcbDisplays displays(server->display(), main);
        displays.onReconfigured = [&] {
            EXPECT_TRUE(main.isCurrent());
            ++notices;
        };
        const auto before = displays.list();
        ASSERT_TRUE(before);
        ASSERT_EQ(before->size(), 1u);
        EXPECT_EQ(before->front().bounds, (Rect{0, 0, 1024, 768}));

        // The news thread may still be subscribing: keep adding monitors until a notice arrives.
        int added = 0;
        // The predicate also acts: each round without a notice adds one more monitor, so `added`
        // ends as the number of requests made.
        const bool heard = runUntil(main, [&] {
            if (notices > 0) {
                return true;
            }
            xcb_randr_monitor_info_t monitor{};
            // Each round needs a new name, because RandR replaces a monitor set again under the
            // same name and the final count of 1 + added would be wrong.
            const std::string name = "Added " + std::to_string(++added);
            monitor.name = client->connection().atom(name.c_str());
            monitor.x = 512;
            monitor.width = 512;
            monitor.height = 384;
            XcbReply<xcb_generic_error_t> error(
                xcb_request_check(client->connection().get(),
                                  XcbRandr::setMonitorChecked(client->connection().get(),
                                                              client->connection().root(), monitor)));
            return false;
        });
        EXPECT_TRUE(heard);
        const auto after = displays.list();
        ASSERT_TRUE(after);
        // The monitor present at first stays, since the added ones claim no outputs: after 3
        // rounds the list holds 4.
        EXPECT_EQ(after->size(), 1u + added);
    }
    // Notices queued after the displays went do nothing.
    const int heardBefore = notices;
    main.runDue();
    EXPECT_EQ(notices, heardBefore);
}

} // namespace
} // namespace kestrova
