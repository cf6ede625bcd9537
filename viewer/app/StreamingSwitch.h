#pragma once

#include "os/wakelock/DisplayWakeLock.h"
#include "viewer/app/PointerVisibility.h"

#include <functional>

namespace kestrova {

// Switches the viewer between its status page and the picture. While a picture streams the display is
// kept awake (the lock taken once, and tried again at the next start when the system refused it), the
// pointer is hidden in full screen (never in a window), the status page is hidden and the statistics
// overlay follows the user's wish; leaving the stream gives each back exactly once.
//
// Main thread. The lock and the pointer outlive the switch.
class StreamingSwitch {
public:
    StreamingSwitch(DisplayWakeLock& wakeLock, PointerVisibility& pointer, bool windowed)
        : wakeLock_(wakeLock), pointer_(pointer), windowed_(windowed) {}

    // Set before the first change.
    std::function<void(bool visible)> onStatusVisible;
    std::function<void(bool visible)> onOverlayVisible;

    void set(bool on, bool showStats);
    // The statistics overlay was switched on or off from the menu.
    void statsWanted(bool showStats);

    bool streaming() const { return streaming_; }
    bool holdsWakeLock() const { return wakeLockHeld_; }
    bool pointerHidden() const { return pointerHidden_; }

private:
    void overlay(bool visible) const;

    DisplayWakeLock& wakeLock_;
    PointerVisibility& pointer_;
    const bool windowed_;
    bool streaming_ = false;
    bool wakeLockHeld_ = false;
    bool pointerHidden_ = false;
};

} // namespace kestrova
