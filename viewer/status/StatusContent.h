#pragma once

#include "viewer/client/ClientState.h"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrova {

// What the status page shows: a state of the session client, the pairing code, a failed update or an
// update being installed.
class StatusContent {
public:
    // The six-digit code the user types on the host, and the host's name.
    struct Code {
        std::string code;
        std::string host;
        bool operator==(const Code&) const = default;
    };
    // Why the viewer could not update itself.
    struct UpdateFailed {
        std::string reason;
        bool operator==(const UpdateFailed&) const = default;
    };
    struct Updating {
        bool operator==(const Updating&) const = default;
    };

    using Value = std::variant<ClientState, Code, UpdateFailed, Updating>;

    template <typename Case>
    requires std::is_constructible_v<Value, Case> StatusContent(Case content)
        : value(std::move(content)) {} // NOLINT(google-explicit-constructor)

    Value value;

    friend bool operator==(const StatusContent&, const StatusContent&) = default;
};

} // namespace kestrova
