#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrova {

// The pointer's position in stream pixels.
struct CursorState {
    float x = 0;
    float y = 0;
    bool visible = false;

    std::vector<std::uint8_t> message() const;
    static CursorState decode(std::span<const std::uint8_t> payload);

    friend bool operator==(const CursorState&, const CursorState&) = default;
};

} // namespace kestrova
