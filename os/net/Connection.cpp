/*
 * Gives each connection state a fixed text; the views point to string literals, so they stay valid
 * for the whole run.
 */
#include "os/net/Connection.h"

namespace kestrova {

std::string_view stateName(Connection::State state) {
    switch (state) {
    case Connection::State::setup:
        return "setup";
    case Connection::State::preparing:
        return "preparing";
    case Connection::State::waiting:
        return "waiting";
    case Connection::State::ready:
        return "ready";
    case Connection::State::failed:
        return "failed";
    case Connection::State::cancelled:
        return "cancelled";
    }
    // Without a default case, compilers can warn about a state not handled above.
    return "unknown";
}

} // namespace kestrova
