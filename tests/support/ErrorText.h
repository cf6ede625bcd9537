#pragma once

#include "core/messages/ProtocolError.h"

#include <functional>
#include <string>

namespace kestrova::test {

// The text of the ProtocolError an action throws, or "no error": lets tables of failure cases compare
// exact texts in one line.
inline std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ProtocolError& error) {
        return error.what();
    }
    return "no error";
}

} // namespace kestrova::test
