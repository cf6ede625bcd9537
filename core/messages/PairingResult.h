#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrova {

// The host's answer to a pairing.
struct PairingResult {
    enum class Outcome : std::uint8_t { declined = 0, accepted = 1, busy = 2 };

    Outcome outcome = Outcome::declined;
    std::string message; // shown to the user

    std::vector<std::uint8_t> encoded() const;
    // An outcome byte other than 1 or 2 reads as declined: an unknown answer never grants trust.
    static PairingResult decode(std::span<const std::uint8_t> payload);

    friend bool operator==(const PairingResult&, const PairingResult&) = default;
};

} // namespace kestrova
