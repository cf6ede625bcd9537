#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrova {

// The viewer's figures over the last `seconds`.
struct ViewerStats {
    float seconds = 0;
    std::int64_t frames = 0;
    std::int64_t bytes = 0;
    float decryptSeconds = 0;
    float decodeSeconds = 0;

    // Counts are clamped into the u32 fields, so any count can be reported.
    std::vector<std::uint8_t> encoded() const;
    static ViewerStats decode(std::span<const std::uint8_t> payload);

    friend bool operator==(const ViewerStats&, const ViewerStats&) = default;
};

} // namespace kestrova
