/*
 * Unpacks a compressed 16-byte block into sixteen RGBA pixels so a test can compare them with the
 * source. One bit reader walks the block from front to back, so each field has to be taken in the
 * format's order: mode, partition if there is one, endpoints, p-bits, indices. Endpoints are
 * widened to eight bits and then blended by the weight that each pixel's index selects.
 */
#pragma once

#include "host/capture/BC7Kernel.h"
#include "host/capture/BC7Tables.h"

#include <array>
#include <cstdint>
#include <optional>

namespace kestrova::test {

// Test helper: a decoder for the two BC7 modes the encoder writes (1 and 6), written from the format's
// definition. Other modes are not needed and give no result.
struct DecodedBlock {
    std::array<std::array<std::uint8_t, 4>, 16> rgba{}; // pixels in raster order
};

// Reads fields least significant bit first, across byte borders. It keeps a reference, so the
// block must outlive the reader.
class BC7BitReader {
public:
    explicit BC7BitReader(const BC7Block& block) : block_(block) {}
    int take(int bits) {
        int value = 0;
        for (int i = 0; i < bits; ++i, ++position_) {
            const int bit = (block_[static_cast<std::size_t>(position_ >> 3)] >> (position_ & 7)) & 1;
            value |= bit << i;
        }
        return value;
    }

private:
    const BC7Block& block_;
    int position_ = 0;
};

// Weights run from 0 to 64, and adding 32 rounds to nearest: 0 and 255 at weight 32 give 8192 >> 6
// = 128.
inline int bc7Interpolate(int e0, int e1, int w) {
    return ((64 - w) * e0 + w * e1 + 32) >> 6;
}

inline std::optional<DecodedBlock> decodeBC7TestBlock(const BC7Block& block) {
    BC7BitReader in(block);
    // The mode is the number of zero bits before the first one, so low bits 10 mean mode 1. Eight
    // zeros leave 8, which matches no branch below.
    int mode = 0;
    while (mode < 8 && in.take(1) == 0) {
        ++mode;
    }
    DecodedBlock out;
    if (mode == 6) {
        std::array<std::array<int, 2>, 4> e{}; // [channel][endpoint], RGBA
        for (auto& channel : e) {
            channel[0] = in.take(7);
            channel[1] = in.take(7);
        }
        // Braces fix the order of evaluation left to right, so the first endpoint gets the first
        // bit.
        const std::array<int, 2> p{in.take(1), in.take(1)};
        for (auto& channel : e) {
            for (std::size_t j = 0; j < 2; ++j) {
                channel[j] = (channel[j] << 1) | p[j];
            }
        }
        for (std::size_t k = 0; k < 16; ++k) {
            // Pixel 0's top index bit is implied zero and not stored, which makes the block come
            // to exactly 128 bits.
            const int index = in.take(k == 0 ? 3 : 4);
            const int w = BC7Tables::kWeights4[static_cast<std::size_t>(index)];
            for (std::size_t ch = 0; ch < 4; ++ch) {
                out.rgba[k][ch] = static_cast<std::uint8_t>(bc7Interpolate(e[ch][0], e[ch][1], w));
            }
        }
        return out;
    }
    if (mode == 1) {
        const int partition = in.take(6);
        std::array<std::array<int, 4>, 3> e{}; // [channel][endpoint]
        for (auto& channel : e) {
            for (int& v : channel) {
                v = in.take(6);
            }
        }
        const std::array<int, 2> p{in.take(1), in.take(1)};
        for (auto& channel : e) {
            for (std::size_t j = 0; j < 4; ++j) {
                // Endpoints 0 and 1 share the first p-bit, 2 and 3 the second. The seven-bit
                // result is widened by repeating its top bit at the bottom: 64 becomes 129, 127
                // becomes 255.
                const int v = (channel[j] << 1) | p[j / 2];
                channel[j] = (v << 1) | (v >> 6);
            }
        }
        const int mask = BC7Tables::kPartitions[static_cast<std::size_t>(partition)];
        const int anchor1 = BC7Tables::kAnchors[static_cast<std::size_t>(partition)];
        for (int k = 0; k < 16; ++k) {
            // Each subset has one anchor pixel whose index is a bit shorter. Pixel 0 is subset
            // 0's; the table gives subset 1's.
            const int index = in.take(k == 0 || k == anchor1 ? 2 : 3);
            const int w = BC7Tables::kWeights3[static_cast<std::size_t>(index)];
            const std::size_t subset = static_cast<std::size_t>((mask >> k) & 1);
            auto& pixel = out.rgba[static_cast<std::size_t>(k)];
            for (std::size_t ch = 0; ch < 3; ++ch) {
                pixel[ch] =
                    static_cast<std::uint8_t>(bc7Interpolate(e[ch][subset * 2], e[ch][subset * 2 + 1], w));
            }
            pixel[3] = 255;
        }
        return out;
    }
    return std::nullopt;
}

} // namespace kestrova::test
