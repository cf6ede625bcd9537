#pragma once

#include "core/messages/Heartbeat.h"
#include "host/session/ConnectionStage.h"

namespace kestrova {

// What the host's 1-second keep-alive does with one connection, from the facts alone. Connections that
// have not become anything within their time are closed quietly; those expected to answer pings are
// pinged, and dropped once silent for too long.
struct KeepAlivePolicy {
    // Seconds for a new connection (or cursor channel) to become something, and a secured one to describe
    // its viewer.
    static constexpr double openingTimeout = 10.0;
    // Seconds an old viewer, which cannot pair, is held to read its notice or update.
    static constexpr double legacyTimeout = 60.0;
    // Seconds of silence after which a pinged connection is dropped.
    static constexpr double silenceTimeout = Heartbeat::hostTimeout;

    enum class Verdict {
        keep,       // nothing to do now
        ping,       // send a ping
        expire,     // close: its time ran out
        dropSilent, // close: it stopped responding (worth a log line)
    };

    struct Facts {
        ConnectionStage stage = ConnectionStage::newConnection;
        double opened = 0;
        double lastHeard = 0;
        // The viewer has described itself (its hello arrived).
        bool described = false;
        // The viewer the picture goes to declared that it answers pings; without that, a streaming
        // connection is pinged but never dropped for silence.
        bool streamHeartbeats = false;
    };

    static Verdict verdict(const Facts& facts, double now);
};

} // namespace kestrova
