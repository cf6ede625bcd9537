/*
 * Tells from two environment variables whether the session can be captured: a Wayland session is
 * refused with a fixed text, and anything else passes.
 */
#include "os/capture/SessionCapturePermission.h"

#include <cstdlib>
#include <utility>

namespace kestrova {

SessionCapturePermission::SessionCapturePermission(Environment environment)
    : environment_(std::move(environment)) {}

std::optional<std::string> SessionCapturePermission::unsupported() {
    if (isWayland()) {
        return std::string(waylandText);
    }
    return std::nullopt;
}

std::optional<std::string> SessionCapturePermission::processEnvironment(const char* name) {
    if (const char* value = std::getenv(name)) {
        return std::string(value);
    }
    return std::nullopt;
}

// Either sign is enough: type "x11" with a socket "wayland-0" still counts as Wayland. A socket
// variable that is set but empty counts as unset.
bool SessionCapturePermission::isWayland() const {
    const auto type = environment_("XDG_SESSION_TYPE");
    const auto socket = environment_("WAYLAND_DISPLAY");
    return (type && *type == "wayland") || (socket && !socket->empty());
}

} // namespace kestrova
