#pragma once

#include <optional>
#include <string>

namespace kestrova {

// Whether this program may record the screen, asked before a capture starts and after one failed.
class CapturePermission {
public:
    virtual ~CapturePermission() = default;

    // The user lets this program record the screen now.
    virtual bool granted() = 0;

    // A plain text for the user when this session can never be recorded, whatever the user allows; nothing
    // when it can.
    virtual std::optional<std::string> unsupported() = 0;
};

} // namespace kestrova
