#pragma once

#include "os/capture/FramePool.h"
#include "os/capture/PixmanRegion.h"
#include "os/capture/ScreenArea.h"
#include "os/display/Geometry.h"
#include "os/x11/XcbConnection.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include <xcb/damage.h>
#include <xcb/xfixes.h>

namespace kestrova {

// What changed on one monitor: the X server's Damage extension notes every drawing on the root window, the
// tracker takes it out as an XFixes region and keeps it owed twice over, to every pooled frame until that
// frame is filled again and to the next picture handed out. A frame held for long thus catches up on
// everything it missed, while each picture's dirty rectangles say only what differs from the one before.
class DamageTracker {
public:
    // Starts watching the root window; the server must offer DAMAGE 1.1 and XFIXES 2. Nothing when the
    // server refuses. `connection` outlives the tracker.
    static std::optional<DamageTracker> watch(const XcbConnection& connection, ScreenArea monitor,
                                              std::shared_ptr<FramePool> pool);

    // Notes the event when it is this extension's damage notice; true when it was.
    bool notice(const xcb_generic_event_t& event);
    // Damage was noticed and not taken yet.
    bool pending() const { return pending_; }
    // What was drawn since the last take, in monitor pixels and within the monitor; nothing when the server
    // does not answer. Whatever is drawn meanwhile is noticed again.
    std::optional<PixmanRegion> take();

    // Owes the area (picture pixels) to every pooled frame, held or not, and to the next picture.
    void add(const PixmanRegion& area);
    // The next picture is the first: new everywhere. Pooled frames start out stale everywhere by themselves.
    void startOver(int width, int height);
    // Nothing is owed to the next picture.
    bool nothingNew() const { return sinceDelivered_.empty(); }
    // What the next picture owes, as its dirty rectangles; owed no more after this.
    std::vector<Rect> takeDirtyRects();

private:
    DamageTracker(const XcbConnection& connection, ScreenArea monitor, std::shared_ptr<FramePool> pool,
                  std::uint8_t damageEvent);

    const XcbConnection* connection_;
    ScreenArea monitor_;
    std::shared_ptr<FramePool> pool_;
    std::uint8_t damageEvent_ = 0;
    xcb_damage_damage_t damage_ = 0;
    xcb_xfixes_region_t region_ = 0;
    bool pending_ = false;
    // What changed since the last picture handed out, in picture pixels.
    PixmanRegion sinceDelivered_;
};

} // namespace kestrova
