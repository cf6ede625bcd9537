/*
 * Maps a preview name to a canned status page with made-up details. Names are compared exactly,
 * case included, and the first match returns. The flags set here tell
 * ViewerAppDelegate::showPreview how to put the page up.
 */
#include "viewer/app/PreviewState.h"

namespace kestrova {

PreviewState PreviewState::of(const std::string& name) {
    // Leaves the three flags false, so the page goes through StatusView::apply as a real client
    // state would.
    const auto state = [](ClientState value) { return PreviewState{.content = std::move(value)}; };
    if (name == "connecting") {
        return state(ClientState::connecting(host, "Thunderbolt Bridge"));
    }
    if (name == "pairing") {
        return state(ClientState::pairing(host));
    }
    if (name == "code") {
        // Not a client state, so it has to be marked as shown; a sticky page would otherwise be
        // left in place.
        return PreviewState{
            .content = StatusContent::Code{"605172", host}, .clearSticky = true, .shown = true};
    }
    if (name == "paired") {
        return state(ClientState::paired(host));
    }
    if (name == "paused") {
        return state(ClientState::stopped(host, Goodbye::Reason::paused));
    }
    if (name == "asleep") {
        return state(ClientState::stopped(host, Goodbye::Reason::sleeping));
    }
    if (name == "quit") {
        return state(ClientState::stopped(host, Goodbye::Reason::quitting));
    }
    if (name == "replaced") {
        return state(ClientState::stopped(host, Goodbye::Reason::replaced));
    }
    if (name == "lost") {
        return state(ClientState::lost(host, "The host stopped responding"));
    }
    if (name == "declined") {
        return state(ClientState::refused(host, "Pairing was declined on Mac mini."));
    }
    if (name == "old") {
        return state(ClientState::hostTooOld(host));
    }
    if (name == "updating") {
        return PreviewState{.content = StatusContent::Updating{}, .shown = true};
    }
    // Both "thunderbolt" and unknown names end here; the flag alone tells them apart.
    PreviewState searching = state(ClientState::searching());
    searching.pretendBridgeOff = name == "thunderbolt";
    return searching;
}

} // namespace kestrova
