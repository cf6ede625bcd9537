#pragma once

#include <optional>

namespace kestrova {

// The program's own software updates: whether it checks by itself, when it last checked, and a check the
// user asks for. This version has none; the interface then says so instead of offering the switch.
class Updater {
public:
    virtual ~Updater() = default;

    virtual bool automaticallyChecks() const = 0;
    virtual void setAutomaticallyChecks(bool on) = 0;
    // Wall-clock seconds since 1970 of the last check, absent before the first.
    virtual std::optional<double> lastCheckDate() const = 0;
    virtual void checkForUpdates() = 0;
};

} // namespace kestrova
