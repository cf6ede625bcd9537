#pragma once

#include <stdexcept>
#include <string>

namespace kestrova {

// Why an update is not installed, as shown to the user; what() is exactly the reason.
class UpdateRefusal : public std::runtime_error {
public:
    explicit UpdateRefusal(const std::string& text) : std::runtime_error(text), reason(text) {}

    std::string reason;
};

} // namespace kestrova
