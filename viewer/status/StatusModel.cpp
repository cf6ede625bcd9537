/*
 * Keeps the current status page and its link chips, and emits `changed` when either is replaced.
 * Session states enter through apply, which either holds an error page in place or goes on to
 * show. Building a page also probes the links if that page has chips; refreshLinks repeats the
 * probe alone.
 */
#include "viewer/status/StatusModel.h"

namespace kestrova {

namespace {

bool isError(const ClientState& state) {
    return state.is<ClientState::Stopped>() || state.is<ClientState::Lost>() ||
           state.is<ClientState::Refused>() || state.is<ClientState::HostTooOld>();
}

std::string hostOf(const ClientState& state) {
    return std::visit(
        [](const auto& the) -> std::string {
            // A state without a host field gives an empty name.
            if constexpr (requires { the.host; }) {
                return the.host;
            } else {
                return {};
            }
        },
        state.value);
}

} // namespace

StatusModel::StatusModel(const LocalLinks& links, const Clock& clock, QObject* parent)
    : QObject(parent), localLinks_(links), clock_(clock) {
    // No receiver can be connected during construction, so no signal is sent.
    showWithoutSignal(ClientState::searching());
}

void StatusModel::apply(const ClientState& state) {
    if (isError(state)) {
        // Remembered so that later searching or connecting states do not replace the page; a newer
        // error does.
        sticky_ = state;
    } else if (state.is<ClientState::Pairing>() || state.is<ClientState::Paired>() ||
               state.is<ClientState::Streaming>()) {
        sticky_.reset();
    } else if (sticky_) {
        // Searching or connecting behind an error page: the page stays so the user can read it.
        const auto* stopped = std::get_if<ClientState::Stopped>(&sticky_->value);
        // A paused stop keeps its page unchanged, without the reconnecting line.
        if (stopped && stopped->reason == Goodbye::Reason::paused) {
            return;
        }
        const QString detail = StatusPage::reconnectingTo(hostOf(*sticky_));
        // Repeated states behind the same error give the same text and send no further signal.
        if (detail != page_.detail) {
            page_.detail = detail;
            emit changed();
        }
        return;
    }
    show(state);
}

void StatusModel::show(const StatusContent& content) {
    showWithoutSignal(content);
    emit changed();
}

void StatusModel::showWithoutSignal(const StatusContent& content) {
    page_ = StatusPage::of(content);
    links_.hintVisible = false;
    if (page_.chipsVisible) {
        probeLinks();
    }
}

void StatusModel::refreshLinks() {
    if (probeLinks()) {
        emit changed();
    }
}

bool StatusModel::probeLinks() {
    if (!page_.chipsVisible) {
        return false;
    }
    const auto ready = localLinks_.current();
    const bool off = localLinks_.thunderboltWithoutBridge(ready);
    // The watch is not fed while the chips are hidden but keeps its start, so that time counts
    // towards the delay.
    const bool hintDue = bridgeOff_.probe(off, clock_.now(), localLinks_.pretendBridgeOff());
    LinkChips probed = LinkChips::of(ready, hintDue);
    // An unchanged row returns false, which keeps refreshLinks silent.
    if (probed == links_) {
        return false;
    }
    links_ = std::move(probed);
    return true;
}

} // namespace kestrova
