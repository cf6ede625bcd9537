#pragma once

#include "core/messages/Goodbye.h"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrova {

// The viewer's connection state, as the session client reports it and the status page shows it. Two
// states are equal when they are the same case with equal payloads.
class ClientState {
public:
    // Connecting to the named host, over the named link when it is known.
    struct Connecting {
        std::string host;
        std::optional<std::string> link;
        bool operator==(const Connecting&) const = default;
    };
    struct Pairing {
        std::string host;
        bool operator==(const Pairing&) const = default;
    };
    struct Paired {
        std::string host;
        bool operator==(const Paired&) const = default;
    };
    struct Streaming {
        std::string host;
        std::optional<std::string> link;
        bool operator==(const Streaming&) const = default;
    };
    // The host said goodbye.
    struct Stopped {
        std::string host;
        Goodbye::Reason reason = Goodbye::Reason::other;
        bool operator==(const Stopped&) const = default;
    };
    // The connection ended; the detail is the loss message.
    struct Lost {
        std::string host;
        std::string detail;
        bool operator==(const Lost&) const = default;
    };
    // The host refused to pair; the message is the host's.
    struct Refused {
        std::string host;
        std::string message;
        bool operator==(const Refused&) const = default;
    };
    struct HostTooOld {
        std::string host;
        bool operator==(const HostTooOld&) const = default;
    };
    // Browsing for hosts.
    struct Searching {
        bool operator==(const Searching&) const = default;
    };

    using Value =
        std::variant<Connecting, Pairing, Paired, Streaming, Stopped, Lost, Refused, HostTooOld, Searching>;

    // Every case converts to a state.
    template <typename Case>
    requires std::is_constructible_v<Value, Case> ClientState(Case state)
        : value(std::move(state)) {} // NOLINT(google-explicit-constructor)

    static ClientState connecting(std::string host, std::optional<std::string> link) {
        return Connecting{std::move(host), std::move(link)};
    }
    static ClientState pairing(std::string host) { return Pairing{std::move(host)}; }
    static ClientState paired(std::string host) { return Paired{std::move(host)}; }
    static ClientState streaming(std::string host, std::optional<std::string> link) {
        return Streaming{std::move(host), std::move(link)};
    }
    static ClientState stopped(std::string host, Goodbye::Reason reason) {
        return Stopped{std::move(host), reason};
    }
    static ClientState lost(std::string host, std::string detail) {
        return Lost{std::move(host), std::move(detail)};
    }
    static ClientState refused(std::string host, std::string message) {
        return Refused{std::move(host), std::move(message)};
    }
    static ClientState hostTooOld(std::string host) { return HostTooOld{std::move(host)}; }
    static ClientState searching() { return Searching{}; }

    template <typename Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    // "connecting(Studio, Ethernet)", "stopped(Studio, quitting)": for logs and test failures.
    std::string description() const;

    Value value;

    friend bool operator==(const ClientState&, const ClientState&) = default;
};

// The case name of a goodbye reason: "paused", "quitting".
std::string reasonName(Goodbye::Reason reason);

} // namespace kestrova
