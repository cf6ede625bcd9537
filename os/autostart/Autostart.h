#pragma once

#include <optional>
#include <string>

namespace kestrova {

// Whether the desktop starts this program when the user logs in.
class Autostart {
public:
    virtual ~Autostart() = default;

    // False where there is nowhere to register (no user configuration folder).
    virtual bool isAvailable() const = 0;

    virtual bool isEnabled() const = 0;

    // Registers (true) or unregisters (false). Returns the system's description of a failure.
    virtual std::optional<std::string> setEnabled(bool enabled) = 0;
};

} // namespace kestrova
