#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrova {

// The pointer's picture: width × height pixels of red, green, blue, alpha.
struct CursorImage {
    static constexpr int maxSide = 512;

    int width = 0;
    int height = 0;
    float hotX = 0;
    float hotY = 0;
    std::vector<std::uint8_t> rgba;

    std::vector<std::uint8_t> message() const;
    static CursorImage decode(std::span<const std::uint8_t> payload);

    friend bool operator==(const CursorImage&, const CursorImage&) = default;
};

} // namespace kestrova
