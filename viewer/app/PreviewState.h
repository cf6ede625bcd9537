#pragma once

#include "viewer/status/StatusContent.h"

#include <string>

namespace kestrova {

// A fixed status page to look at without any networking, chosen by the "preview" setting.
struct PreviewState {
    static constexpr const char* host = "Mac mini";

    StatusContent content;
    // Clear the sticky page first (the pairing code replaces an error page).
    bool clearSticky = false;
    // Show it through StatusView::show rather than as a client state.
    bool shown = false;
    // Every link probe behaves as if the Thunderbolt link had no address.
    bool pretendBridgeOff = false;

    // Any text that names no state gives the searching page.
    static PreviewState of(const std::string& name);
};

} // namespace kestrova
