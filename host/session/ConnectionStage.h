#pragma once

namespace kestrova {

// Where one viewer connection stands with the host's server.
enum class ConnectionStage {
    // Open, nothing heard yet: the handshake, a cursor channel's hello or an old viewer's hello may come.
    newConnection,
    // An old viewer that cannot pair: told about the update, if any, and let go after a while.
    legacy,
    // Encrypted, waiting for the viewer's description (and, after an update offer, for pairing).
    secured,
    // The user is being asked about this viewer.
    pairing,
    // Carrying the picture, or saying goodbye after being replaced.
    streaming,
    // Told that streaming is paused; resumed when it is no longer.
    parked,
    // A cursor channel on its session keys, waiting for its first message.
    realtimeWait,
    // The cursor channel of the streaming viewer.
    realtime,
};

} // namespace kestrova
