#pragma once

#include <cstdint>
#include <string_view>

namespace kestrova::Vessa {

// The protocol's constants; host and viewer must agree on every one of them.
inline constexpr std::string_view serviceType = "_imacvessa._tcp";
inline constexpr std::uint16_t defaultPort = 47810;
inline constexpr std::uint16_t protocolVersion = 1;
inline constexpr int headerSize = 8;
inline constexpr std::uint8_t sealedFlag = 1;
inline constexpr std::int64_t maxUntrustedMessageSize = 65536;
inline constexpr std::int64_t maxUpdateSize = 33554432;
inline constexpr int maxScreenSide = 16384;

// A believable physical panel side in millimetres, both ends included.
struct PanelSideRange {
    float lowerBound;
    float upperBound;

    // NaN is never plausible: both comparisons are false for it.
    constexpr bool contains(float side) const { return side >= lowerBound && side <= upperBound; }
};
inline constexpr PanelSideRange plausiblePanelSide{50.0F, 3000.0F};

inline constexpr int tileSize = 64;
inline constexpr int tileBytes = 4096;
inline constexpr int tileBytesPerRow = 256;
inline constexpr int tilesPerChunk = 32;

// Ceiling of every channel's payload limit (a sealed payload may carry 16 bytes more): the largest
// valid frame payload, a full frame of the largest stream with every chunk stored raw. Anything less
// would refuse a legitimate frame of a big, noisy screen.
inline constexpr std::int64_t maxMessageSize = [] {
    constexpr std::int64_t side = maxScreenSide / tileSize;
    constexpr std::int64_t tiles = side * side;
    constexpr std::int64_t chunks = (tiles + tilesPerChunk - 1) / tilesPerChunk;
    // Frame id, tile count and chunk count; a u32 index per tile; a u32 stored length per chunk.
    return 12 + 4 * tiles + 4 * chunks + tiles * tileBytes;
}();
static_assert(maxMessageSize == 268705804);

} // namespace kestrova::Vessa
