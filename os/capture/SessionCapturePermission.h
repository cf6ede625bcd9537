#pragma once

#include "os/capture/CapturePermission.h"

#include <functional>
#include <optional>
#include <string>

namespace kestrova {

// Recording on X11 needs no permission: any client may read the root window. Under Wayland an X client
// sees only the other X clients and reads black where native windows are, without any error, so such a
// session is refused plainly instead.
class SessionCapturePermission final : public CapturePermission {
public:
    using Environment = std::function<std::optional<std::string>(const char* name)>;

    static constexpr const char* waylandText =
        "Wayland sessions are not supported; log in to an X11 session to "
        "show this screen on the iMac";

    // Reads the process environment; tests hand in their own.
    explicit SessionCapturePermission(Environment environment = processEnvironment);

    bool granted() override { return !isWayland(); }
    std::optional<std::string> unsupported() override;

    static std::optional<std::string> processEnvironment(const char* name);

private:
    bool isWayland() const;

    const Environment environment_;
};

} // namespace kestrova
