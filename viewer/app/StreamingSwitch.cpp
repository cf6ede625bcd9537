/*
 * Applies the streaming state to the pages, the wake lock and the pointer. The two held flags make
 * repeated calls harmless, so set may be called with the same value again.
 */
#include "viewer/app/StreamingSwitch.h"

namespace kestrova {

void StreamingSwitch::overlay(bool visible) const {
    if (onOverlayVisible) {
        onOverlayVisible(visible);
    }
}

void StreamingSwitch::set(bool on, bool showStats) {
    streaming_ = on;
    if (onStatusVisible) {
        onStatusVisible(!on);
    }
    if (on) {
        overlay(showStats);
        if (!wakeLockHeld_) {
            // A refusal leaves the flag false, so nothing is released for it later.
            wakeLockHeld_ = wakeLock_.acquire();
        }
        if (!windowed_ && !pointerHidden_) {
            pointer_.hide();
            pointerHidden_ = true;
        }
        return;
    }
    overlay(false);
    if (wakeLockHeld_) {
        wakeLock_.release();
        wakeLockHeld_ = false;
    }
    if (pointerHidden_) {
        pointer_.show();
        pointerHidden_ = false;
    }
}

void StreamingSwitch::statsWanted(bool showStats) {
    overlay(streaming_ && showStats);
}

} // namespace kestrova
