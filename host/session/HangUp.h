#pragma once

#include "core/messages/Goodbye.h"
#include "host/session/ServerPeer.h"
#include "os/dispatch/Queue.h"

#include <functional>

namespace kestrova {

// Tells a viewer that declares goodbyes why it is let go, and closes its connection once the goodbye is
// handed to the network or `deadline` seconds have passed, whichever comes first; a viewer without
// goodbyes is closed at once. `then` runs once the connection is closed, even when the peer has gone
// meanwhile.
void hangUp(Queue& queue, ServerPeer& peer, Goodbye::Reason reason, double deadline,
            std::function<void()> then = {});

} // namespace kestrova
