/*
 * Turns a connection state into a short text for logs and tests. description() visits the state's
 * variant with Describe, which has one overload per case; the two cases that carry a link share
 * withLink(), and the stopped case takes its reason from reasonName().
 */
#include "viewer/client/ClientState.h"

namespace kestrova {

namespace {

// Gives "streaming(Studio, Ethernet)" with a link and "streaming(Studio)" without one, so an
// unknown link leaves no dangling comma.
std::string withLink(const std::string& name, const std::string& host,
                     const std::optional<std::string>& link) {
    return name + "(" + host + (link ? ", " + *link : std::string()) + ")";
}

// std::visit needs an overload for each alternative of ClientState::Value, so a case added there
// does not compile until it has one here.
struct Describe {
    std::string operator()(const ClientState::Connecting& state) const {
        return withLink("connecting", state.host, state.link);
    }
    std::string operator()(const ClientState::Pairing& state) const { return "pairing(" + state.host + ")"; }
    std::string operator()(const ClientState::Paired& state) const { return "paired(" + state.host + ")"; }
    std::string operator()(const ClientState::Streaming& state) const {
        return withLink("streaming", state.host, state.link);
    }
    std::string operator()(const ClientState::Stopped& state) const {
        return "stopped(" + state.host + ", " + reasonName(state.reason) + ")";
    }
    std::string operator()(const ClientState::Lost& state) const {
        return "lost(" + state.host + ", " + state.detail + ")";
    }
    std::string operator()(const ClientState::Refused& state) const {
        return "refused(" + state.host + ", " + state.message + ")";
    }
    std::string operator()(const ClientState::HostTooOld& state) const {
        return "hostTooOld(" + state.host + ")";
    }
    std::string operator()(const ClientState::Searching&) const { return "searching"; }
};

} // namespace

std::string ClientState::description() const {
    return std::visit(Describe{}, value);
}

std::string reasonName(Goodbye::Reason reason) {
    switch (reason) {
    case Goodbye::Reason::paused:
        return "paused";
    case Goodbye::Reason::sleeping:
        return "sleeping";
    case Goodbye::Reason::quitting:
        return "quitting";
    case Goodbye::Reason::replaced:
        return "replaced";
    case Goodbye::Reason::other:
        // Leaves the switch for the final return, which also answers for a value outside the named
        // reasons.
        break;
    }
    return "other";
}

} // namespace kestrova
