#pragma once

namespace kestrova {

// How the tiles of one payload are encoded. Both formats make raw chunks of 131072 bytes, the unit of
// parallel compression on the host and decompression on the viewer.
struct TileFormat {
    int bytes = 0;    // bytes of one tile
    int perChunk = 0; // tiles per chunk

    static const TileFormat bc7;  // 16 rows of 16 BC7 blocks, carried by frame messages
    static const TileFormat bgra; // 64 rows of 64 exact pixels, carried by refine messages

    // Row pitch of a tile in a picture surface: 16 block rows for BC7, 64 pixel rows otherwise.
    constexpr int bytesPerRow() const;

    friend constexpr bool operator==(TileFormat, TileFormat) = default;
};

inline constexpr TileFormat TileFormat::bc7{4096, 32};
inline constexpr TileFormat TileFormat::bgra{16384, 8};

constexpr int TileFormat::bytesPerRow() const {
    return *this == bc7 ? bytes / 16 : bytes / 64;
}

} // namespace kestrova
