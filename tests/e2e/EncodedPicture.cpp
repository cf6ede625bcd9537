/*
 * Encodes a picture to BC7 blocks, decodes each block on the CPU and reassembles a picture of the
 * same size, giving the lossy result to compare a screen with. The walk follows the layout of the
 * encoder's output: tiles row by row, 16 by 16 blocks in each tile, 4 by 4 pixels in each block.
 */
#include "tests/e2e/EncodedPicture.h"

#include "host/capture/BC7Encoder.h"
#include "os/dispatch/ThreadPool.h"
#include "tests/support/BC7TestDecoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace kestrova::test {

TestPicture encodedPicture(const TestPicture& picture) {
    BC7Encoder encoder(std::make_shared<ThreadPool>(2));
    encoder.configure(picture.width, picture.height);
    encoder.encode(picture.view(), std::nullopt);
    const auto blocks = encoder.blocks();
    TestPicture decoded(picture.width, picture.height);
    for (int tileY = 0; tileY < encoder.tilesY(); ++tileY) {
        for (int tileX = 0; tileX < encoder.tilesX(); ++tileX) {
            const auto tile = static_cast<std::size_t>(tileY * encoder.tilesX() + tileX);
            for (int by = 0; by < 16; ++by) {
                for (int bx = 0; bx < 16; ++bx) {
                    BC7Block block;
                    // A tile takes 256 blocks of 16 bytes, 4096 in all, and a row of its blocks
                    // 256 bytes. Tile 1, by 2, bx 3 starts at 4096 + 512 + 48 = 4656.
                    std::memcpy(block.data(),
                                blocks.data() + tile * 4096 + static_cast<std::size_t>(by) * 256 +
                                    static_cast<std::size_t>(bx) * 16,
                                block.size());
                    const auto pixels = decodeBC7TestBlock(block);
                    // Throwing keeps an undecodable block from passing as a mere picture mismatch.
                    if (!pixels) {
                        throw std::runtime_error(
                            "the encoder wrote a block mode the test decoder does not know");
                    }
                    for (int i = 0; i < 16; ++i) {
                        // In tile column 1, bx 3 and i 6 give x = 64 + 12 + 2 = 78.
                        const int x = tileX * 64 + bx * 4 + i % 4;
                        const int y = tileY * 64 + by * 4 + i / 4;
                        // Edge tiles can reach past the picture: at height 720 the tile row from
                        // 704 runs to 767, and its pixels from 720 on are dropped.
                        if (x < picture.width && y < picture.height) {
                            const auto& p = pixels->rgba[static_cast<std::size_t>(i)];
                            // The blocks hold red, green, blue, alpha; the picture's words blue lowest.
                            decoded.at(x, y) = static_cast<std::uint32_t>(p[2]) |
                                               static_cast<std::uint32_t>(p[1]) << 8 |
                                               static_cast<std::uint32_t>(p[0]) << 16 | 0xFF000000U;
                        }
                    }
                }
            }
        }
    }
    return decoded;
}

} // namespace kestrova::test
