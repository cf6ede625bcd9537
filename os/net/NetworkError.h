#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace kestrova {

// An error of the network: a failed connect, a reset, a name that did not resolve. what() is the
// system's own description ("Connection refused"), the text logs and status lines show.
class NetworkError : public std::runtime_error {
public:
    explicit NetworkError(std::error_code code) : std::runtime_error(code.message()), code_(code) {}
    NetworkError(std::error_code code, const std::string& description)
        : std::runtime_error(description), code_(code) {}

    std::error_code code() const { return code_; }

private:
    std::error_code code_;
};

} // namespace kestrova
