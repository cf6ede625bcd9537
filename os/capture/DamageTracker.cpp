/*
 * Turns the X server's damage notices into areas of one monitor. notice() only sets a flag; take()
 * then fetches the accumulated area, and the caller passes what applies to add(), which records it
 * for the pooled frames and for the next picture. takeDirtyRects() settles only the picture's
 * share, as frames are brought up to date separately.
 */
#include "os/capture/DamageTracker.h"

#include "os/x11/XcbReply.h"

namespace kestrova {

DamageTracker::DamageTracker(const XcbConnection& connection, ScreenArea monitor,
                             std::shared_ptr<FramePool> pool, std::uint8_t damageEvent)
    : connection_(&connection), monitor_(monitor), pool_(std::move(pool)), damageEvent_(damageEvent) {}

std::optional<DamageTracker> DamageTracker::watch(const XcbConnection& connection, ScreenArea monitor,
                                                  std::shared_ptr<FramePool> pool) {
    xcb_connection_t* c = connection.get();
    DamageTracker tracker(connection, monitor, std::move(pool),
                          xcb_get_extension_data(c, &xcb_damage_id)->first_event);
    tracker.damage_ = xcb_generate_id(c);
    tracker.region_ = xcb_generate_id(c);
    // The checked request waits for the server's answer, so a refusal shows up here instead of as
    // a later error event.
    XcbReply<xcb_generic_error_t> failure(
        xcb_request_check(c, xcb_damage_create_checked(c, tracker.damage_, connection.root(),
                                                       XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)));
    if (failure) {
        return std::nullopt;
    }
    xcb_xfixes_create_region(c, tracker.region_, 0, nullptr);
    xcb_flush(c);
    return tracker;
}

bool DamageTracker::notice(const xcb_generic_event_t& event) {
    // The top bit marks events sent by another client and is masked off before comparing. Event
    // numbers are assigned per server, hence the base looked up in watch().
    if ((event.response_type & 0x7F) != damageEvent_ + XCB_DAMAGE_NOTIFY) {
        return false;
    }
    pending_ = true;
    return true;
}

std::optional<PixmanRegion> DamageTracker::take() {
    xcb_connection_t* c = connection_->get();
    // Subtracting before fetching: whatever is drawn from here on is reported again next time.
    xcb_damage_subtract(c, damage_, XCB_NONE, region_);
    XcbReply<xcb_xfixes_fetch_region_reply_t> reply(
        xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, region_), nullptr));
    // Cleared even when the fetch fails. Drawing after the subtraction raises a new notice, which
    // sets the flag again once notice() sees it.
    pending_ = false;
    if (!reply) {
        return std::nullopt;
    }
    PixmanRegion changed;
    const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(reply.get());
    const int count = xcb_xfixes_fetch_region_rectangles_length(reply.get());
    for (int i = 0; i < count; ++i) {
        changed.add(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    }
    // Root coordinates become monitor coordinates before clipping, because the clip box starts at
    // 0,0. On a monitor at x 1920, damage at x 2000 lands at 80, and damage at x 100 lands at
    // -1820 and is cut off if it ends before the monitor.
    changed.translate(-monitor_.x, -monitor_.y);
    changed.clipTo(0, 0, monitor_.width, monitor_.height);
    return changed;
}

void DamageTracker::add(const PixmanRegion& area) {
    pool_->markStale(area);
    sinceDelivered_.add(area);
}

void DamageTracker::startOver(int width, int height) {
    // Replaces what was owed instead of adding to it, so areas from an earlier picture size cannot
    // linger.
    sinceDelivered_ = PixmanRegion(0, 0, width, height);
}

std::vector<Rect> DamageTracker::takeDirtyRects() {
    std::vector<Rect> dirty;
    for (const auto& box : sinceDelivered_.boxes()) {
        // Box ends are exclusive: x1 10 and x2 30 give a width of 20.
        dirty.push_back({double(box.x1), double(box.y1), double(box.x2 - box.x1), double(box.y2 - box.y1)});
    }
    sinceDelivered_.clear();
    return dirty;
}

} // namespace kestrova
