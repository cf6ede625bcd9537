#pragma once

#include <stdexcept>
#include <string>

namespace kestrova {

// The failure of protocol and platform code. what() is exactly the description, no prefix, because
// these texts reach logs and the user as they stand.
class ProtocolError : public std::runtime_error {
public:
    explicit ProtocolError(const std::string& description) : std::runtime_error(description) {}

    std::string description() const { return what(); }
};

} // namespace kestrova
