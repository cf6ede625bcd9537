#pragma once

#include <optional>
#include <string>

namespace kestrova {

// The name the user knows this machine by ("Anna's Workstation"), read afresh on each call.
class ComputerName {
public:
    virtual ~ComputerName() = default;

    // Absent when the system has none.
    virtual std::optional<std::string> current() = 0;
};

} // namespace kestrova
