#pragma once

#include "os/display/Geometry.h"
#include "os/display/VirtualDisplayPlan.h"
#include "os/display/XcbRandrSnapshot.h"
#include "os/x11/XcbConnection.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <xcb/randr.h>

namespace kestrova {

// The RandR work behind XcbVirtualDisplays: adds and removes virtual displays on one X server over a
// connection of its own, and keeps what it needs to put the screen back as it was. Every operation
// holds one lock.
class XcbRandrEditor {
public:
    // One display made here: its monitor (the lit output's own, named after it, or a bare monitor of ours),
    // and the output, CRTC and mode it lit (absent for a bare monitor).
    struct Made {
        xcb_atom_t monitor = XCB_ATOM_NONE;
        std::optional<xcb_randr_output_t> output;
        xcb_randr_crtc_t crtc = XCB_NONE;
        xcb_randr_mode_t mode = XCB_NONE;
        Rect area;
        int widthMM = 0;
        int heightMM = 0;
    };

    explicit XcbRandrEditor(std::string displayName) : displayName_(std::move(displayName)) {}

    std::optional<Made> create(const VirtualDisplayPlan& plan);
    void release(const Made& made);
    bool isOnline(xcb_atom_t monitor);
    // True when anything was removed.
    bool removeLeftovers();

private:
    // The screen's size in pixels and millimetres.
    struct ScreenSize {
        int width = 0;
        int height = 0;
        int widthMM = 0;
        int heightMM = 0;
    };
    enum class Outcome { made, sizeRefused, outputRefused };

    bool connect();
    std::optional<ScreenSize> currentScreenSize() const;
    bool resizeScreen(int width, int height);
    // Shrinks the screen to what still shows something, never below the size it had before our first
    // display.
    void shrinkScreen();
    xcb_atom_t freeMonitorName(const XcbRandrSnapshot& snapshot);
    // Lights `output` on `crtc` over `made.area`, the screen grown to `screen` first.
    Outcome tryOutput(const XcbRandrSnapshot& snapshot, const XcbRandrSnapshot::Output& output,
                      xcb_randr_crtc_t crtc, const VirtualDisplayPlan& plan, const Size& screen, Made& made);
    // A monitor of no outputs over `made.area`.
    bool tryMonitor(const XcbRandrSnapshot& snapshot, const Size& screen, const Made& made);
    bool isOurs(xcb_atom_t monitor) const;
    bool isOurOutput(xcb_randr_output_t output) const;

    const std::string displayName_;
    std::mutex lock_;
    std::optional<XcbConnection> connection_;
    xcb_atom_t mark_ = XCB_ATOM_NONE;
    std::vector<Made> made_;
    // The screen before our first display; restored once the last one is gone.
    std::optional<ScreenSize> base_;
};

} // namespace kestrova
