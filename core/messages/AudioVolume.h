#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrova {

// The host's output volume; gain 0 to 1.
struct AudioVolume {
    float gain = 1;
    bool muted = false;

    std::vector<std::uint8_t> message() const;
    static AudioVolume decode(std::span<const std::uint8_t> payload);

    friend bool operator==(const AudioVolume&, const AudioVolume&) = default;
};

} // namespace kestrova
