#include "viewer/renderer/BlockDecoder.h"

#include "core/messages/BC7Tables.h"

#include <array>
#include <cstring>

namespace kestrova::BlockDecoder {

namespace {

constexpr int tileBlocks = 16; // blocks along a tile's side
constexpr int blockBytes = 16;

// The two-subset partitions with their subset 1 anchor pixel in bits 16 to 19, one word to look up.
constexpr auto partitions = [] {
    std::array<std::uint32_t, BC7Tables::kPartitions.size()> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = BC7Tables::kPartitions[i] | std::uint32_t{BC7Tables::kAnchors[i]} << 16;
    }
    return table;
}();

// A block as two words, as the little-endian machines this runs on read it.
struct Block {
    std::uint64_t low = 0;
    std::uint64_t high = 0;

    explicit Block(const std::uint8_t* bytes) {
        std::memcpy(&low, bytes, sizeof low);
        std::memcpy(&high, bytes + 8, sizeof high);
    }

    // Bits [at, at + count) of the block, count at most 32.
    std::uint32_t bits(int at, int count) const {
        std::uint64_t value = 0;
        if (at >= 64) {
            value = high >> (at - 64);
        } else if (at == 0) {
            value = low;
        } else {
            value = low >> at | high << (64 - at);
        }
        return static_cast<std::uint32_t>(value & ((std::uint64_t{1} << count) - 1));
    }
};

// Two endpoints' red, green and blue, each channel in 16 bits of its own, so that one multiply-add
// interpolates all three: no channel's sum reaches 16 bits (64 × 255 + 32).
struct Endpoints {
    std::uint64_t first = 0;
    std::uint64_t second = 0;

    // Channel 0 is red; it goes in the top lane, so that the lanes are in BGRA order.
    void set(int channel, std::uint32_t firstValue, std::uint32_t secondValue) {
        first |= std::uint64_t{firstValue} << (16 * (2 - channel));
        second |= std::uint64_t{secondValue} << (16 * (2 - channel));
    }

    // The colour a weight gives between them, as BGRA bytes in memory order (the machines this runs on
    // are little-endian).
    std::uint32_t mixed(std::uint32_t weight) const {
        const std::uint64_t sum = ((64 - weight) * first + weight * second + 0x0000'0020'0020'0020u) >> 6;
        return static_cast<std::uint32_t>((sum & 0xFF) | ((sum >> 8) & 0xFF00) | ((sum >> 16) & 0xFF0000)) |
               0xFF000000u;
    }
};

void storeRow(std::uint8_t* row, const std::uint32_t* pixels) {
    std::memcpy(row, pixels, 4 * sizeof(std::uint32_t));
}

void decodeMode6(const Block& block, std::uint8_t* out, std::ptrdiff_t rowBytes) {
    Endpoints e;
    const std::uint32_t firstBit = block.bits(63, 1);
    const std::uint32_t secondBit = block.bits(64, 1);
    for (int c = 0; c < 3; ++c) {
        e.set(c, block.bits(7 + 14 * c, 7) << 1 | firstBit, block.bits(14 + 14 * c, 7) << 1 | secondBit);
    }
    std::array<std::uint32_t, 16> palette{};
    for (std::size_t i = 0; i < palette.size(); ++i) {
        palette[i] = e.mixed(static_cast<std::uint32_t>(BC7Tables::kWeights4[i]));
    }
    // Pixel 0's index has 3 bits at bit 65, every other pixel k's 4 bits at 64 + 4k.
    const std::uint64_t indices = block.high;
    std::array<std::uint32_t, 16> pixels{};
    pixels[0] = palette[(indices >> 1) & 7];
    for (int k = 1; k < 16; ++k) {
        pixels[static_cast<std::size_t>(k)] = palette[(indices >> (4 * k)) & 15];
    }
    for (int y = 0; y < 4; ++y) {
        storeRow(out + y * rowBytes, pixels.data() + 4 * y);
    }
}

void decodeMode1(const Block& block, std::uint8_t* out, std::ptrdiff_t rowBytes) {
    const std::uint32_t shape = partitions[block.bits(2, 6)];
    const auto anchor = static_cast<int>(shape >> 16);
    // Subset 0's colours, then subset 1's.
    std::array<std::uint32_t, 16> palette{};
    for (int subset = 0; subset < 2; ++subset) {
        const std::uint32_t shared = block.bits(80 + subset, 1);
        Endpoints e;
        for (int c = 0; c < 3; ++c) {
            // Six bits and the shared bit make seven, widened to eight by repeating the top bit.
            const std::uint32_t low = block.bits(8 + 24 * c + 12 * subset, 6) << 1 | shared;
            const std::uint32_t high = block.bits(14 + 24 * c + 12 * subset, 6) << 1 | shared;
            e.set(c, low << 1 | low >> 6, high << 1 | high >> 6);
        }
        for (std::size_t i = 0; i < BC7Tables::kWeights3.size(); ++i) {
            palette[8 * static_cast<std::size_t>(subset) + i] =
                e.mixed(static_cast<std::uint32_t>(BC7Tables::kWeights3[i]));
        }
    }
    // Three-bit indices from bit 82, but two bits for each subset's anchor pixel (pixel 0 and `anchor`):
    // spread out to three bits each first, so that pixel k's index is bits 3k to 3k + 2.
    const std::uint64_t packed = block.high >> 18;
    const int before = 3 * (anchor - 1); // the bits of pixels 1 to anchor - 1
    const std::uint64_t rest = packed >> 2;
    const std::uint64_t indices = (packed & 3) | (rest & ((std::uint64_t{1} << before) - 1)) << 3 |
                                  ((rest >> before) & 3) << (3 * anchor) |
                                  (rest >> (before + 2)) << (3 * anchor + 3);
    std::array<std::uint32_t, 16> pixels{};
    for (int k = 0; k < 16; ++k) {
        const auto subset = static_cast<std::size_t>((shape >> k) & 1);
        pixels[static_cast<std::size_t>(k)] = palette[8 * subset + ((indices >> (3 * k)) & 7)];
    }
    for (int y = 0; y < 4; ++y) {
        storeRow(out + y * rowBytes, pixels.data() + 4 * y);
    }
}

bool isMode6(std::uint8_t first) {
    return (first & 0x7F) == 0x40;
}

bool isMode1(std::uint8_t first) {
    return (first & 0x03) == 0x02;
}

} // namespace

bool decodable(const std::uint8_t* tile) {
    for (int at = 0; at < tileBlocks * tileBlocks * blockBytes; at += blockBytes) {
        if (!isMode6(tile[at]) && !isMode1(tile[at])) {
            return false;
        }
    }
    return true;
}

void decodeTile(const std::uint8_t* tile, std::uint8_t* bgra, std::ptrdiff_t rowBytes) {
    static constexpr std::array<std::uint32_t, 4> black{0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
    for (int by = 0; by < tileBlocks; ++by) {
        for (int bx = 0; bx < tileBlocks; ++bx) {
            const std::uint8_t* bytes = tile + (by * tileBlocks + bx) * blockBytes;
            std::uint8_t* out = bgra + 4 * by * rowBytes + 4 * bx * 4;
            const Block block(bytes);
            if (isMode6(bytes[0])) {
                decodeMode6(block, out, rowBytes);
            } else if (isMode1(bytes[0])) {
                decodeMode1(block, out, rowBytes);
            } else {
                for (int y = 0; y < 4; ++y) {
                    storeRow(out + y * rowBytes, black.data());
                }
            }
        }
    }
}

} // namespace kestrova::BlockDecoder
