/*
 * Checks the count that monitorsListedAfter gives for a CRTC, using snapshots built by hand so
 * that no X server is needed. Each table row lights some of four CRTCs, may name a primary output
 * or add a client monitor, and states how many monitors should follow the CRTC asked about.
 */
#include "os/display/XcbRandrSnapshot.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// CRTCs 1 … 4 in the server's order; `lit` lists the ones that show something, each driving output
// 100 + its number.
XcbRandrSnapshot snapshotOf(const std::vector<xcb_randr_crtc_t>& lit) {
    XcbRandrSnapshot snapshot;
    for (xcb_randr_crtc_t id = 1; id <= 4; ++id) {
        XcbRandrSnapshot::Crtc crtc;
        crtc.id = id;
        // Dark CRTCs are still added, with no mode and no outputs, so they hold their place in the
        // order without counting as monitors.
        if (std::find(lit.begin(), lit.end(), id) != lit.end()) {
            crtc.mode = 50;
            crtc.area = {0, 0, 640, 480};
            crtc.outputs = {100 + id};
        }
        snapshot.crtcs.push_back(crtc);
    }
    return snapshot;
}

TEST(XcbRandrSnapshotTest, MonitorsListedAfterACrtcFollowTheServersOrder) {
    struct Case {
        const char* what;
        std::vector<xcb_randr_crtc_t> lit;
        xcb_randr_output_t primary;
        // A monitor a client set over these outputs.
        std::vector<xcb_randr_output_t> clientMonitor;
        xcb_randr_crtc_t crtc;
        int expected;
    };
    // With 1 and 3 lit, CRTC 2 has one monitor after it. Making output 103 primary moves CRTC 3's
    // monitor to the front, and a client monitor over 103 takes its place, so both cases give 0.
    const Case cases[] = {
        {"nothing lit", {}, XCB_NONE, {}, 1, 0},
        {"every lit CRTC before", {1, 2}, XCB_NONE, {}, 3, 0},
        {"a lit CRTC after", {1, 3}, XCB_NONE, {}, 2, 1},
        {"two after", {3, 4}, XCB_NONE, {}, 1, 2},
        {"the primary is listed first wherever its CRTC is", {1, 3}, 103, {}, 2, 0},
        {"a CRTC a client monitor covers has no monitor of its own", {1, 3}, XCB_NONE, {103}, 2, 0},
        {"a CRTC the snapshot does not have", {1, 2}, XCB_NONE, {}, 9, 0},
    };
    for (const Case& c : cases) {
        XcbRandrSnapshot snapshot = snapshotOf(c.lit);
        snapshot.primaryOutput = c.primary;
        if (!c.clientMonitor.empty()) {
            XcbRandrSnapshot::Monitor monitor;
            monitor.name = 7;
            monitor.outputs = c.clientMonitor;
            snapshot.monitors.push_back(monitor);
        }
        EXPECT_EQ(snapshot.monitorsListedAfter(c.crtc), c.expected) << c.what;
    }
}

} // namespace
} // namespace kestrova
