/*
 * Chooses a verdict from the connection's stage, the time since it opened and the time since it
 * was last heard, storing nothing. Limits must be exceeded, not just met: a new connection is kept
 * at exactly 10 seconds and expires after that.
 */
#include "host/session/KeepAlivePolicy.h"

namespace kestrova {

KeepAlivePolicy::Verdict KeepAlivePolicy::verdict(const Facts& facts, double now) {
    const auto pingOrDrop = [&] {
        return now - facts.lastHeard > silenceTimeout ? Verdict::dropSilent : Verdict::ping;
    };
    const auto expiresAfter = [&](double limit) {
        return now - facts.opened > limit ? Verdict::expire : Verdict::keep;
    };
    switch (facts.stage) {
    case ConnectionStage::newConnection:
    case ConnectionStage::realtimeWait:
        return expiresAfter(openingTimeout);
    case ConnectionStage::legacy:
        return expiresAfter(legacyTimeout);
    case ConnectionStage::secured:
        // Checked ahead of the pings, so a viewer that answers them but never describes itself
        // still expires.
        if (!facts.described && now - facts.opened > openingTimeout) {
            return Verdict::expire;
        }
        return pingOrDrop();
    case ConnectionStage::pairing:
    case ConnectionStage::parked:
        return pingOrDrop();
    case ConnectionStage::streaming:
        return facts.streamHeartbeats ? pingOrDrop() : Verdict::ping;
    case ConnectionStage::realtime:
        return Verdict::keep;
    }
    return Verdict::keep;
}

} // namespace kestrova
