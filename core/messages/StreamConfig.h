#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrova {

// How the host streams colour.
enum class StreamColour : std::uint8_t {
    displayP3 = 0,
    native = 1, // the viewer's own display profile
};

constexpr std::optional<StreamColour> streamColourFromByte(std::uint8_t value) {
    if (value > 1) {
        return std::nullopt;
    }
    return static_cast<StreamColour>(value);
}

// The stream the host is about to send.
struct StreamConfig {
    int width = 0;
    int height = 0;
    std::uint32_t token = 0;
    StreamColour colour = StreamColour::displayP3;

    int tilesX() const { return (width + 63) / 64; }
    int tilesY() const { return (height + 63) / 64; }
    int tileCount() const { return tilesX() * tilesY(); }

    std::vector<std::uint8_t> encoded() const;
    static StreamConfig decode(std::span<const std::uint8_t> payload);

    friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

} // namespace kestrova
