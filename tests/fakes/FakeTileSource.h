#pragma once

#include "core/messages/TileFormat.h"
#include "core/platform/ProgrammingError.h"
#include "host/capture/TileSource.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace kestrova::test {

// Test helper: tiles in plain memory, filled by the test, standing in for the encoder's buffers.
class FakeTileSource final : public TileSource {
public:
    FakeTileSource(TileFormat format, std::size_t tiles)
        : tileSize_(static_cast<std::size_t>(format.bytes)), bytes_(tileSize_ * tiles) {}

    const std::uint8_t* tileBytes(std::uint32_t tile) const override {
        if (tile >= count()) {
            programmingError("tile index past the source");
        }
        return bytes_.data() + tile * tileSize_;
    }

    std::uint8_t* tile(std::uint32_t index) { return bytes_.data() + index * tileSize_; }
    std::size_t count() const { return bytes_.size() / tileSize_; }
    std::size_t tileSize() const { return tileSize_; }

    // Noise: LZ4 cannot shorten it.
    void fillRandom(std::uint32_t index, std::uint32_t seed) {
        std::mt19937 engine(seed);
        std::uint8_t* out = tile(index);
        for (std::size_t i = 0; i < tileSize_; ++i) {
            out[i] = static_cast<std::uint8_t>(engine());
        }
    }

    // Flat colour: compresses to almost nothing.
    void fillConstant(std::uint32_t index, std::uint8_t value) {
        std::uint8_t* out = tile(index);
        for (std::size_t i = 0; i < tileSize_; ++i) {
            out[i] = value;
        }
    }

    // Every tile different from its neighbours yet repetitive inside: a desktop of text and flat areas.
    void fillPatterned(std::uint32_t index) {
        std::uint8_t* out = tile(index);
        for (std::size_t i = 0; i < tileSize_; ++i) {
            out[i] = static_cast<std::uint8_t>((i % 16 < 6) ? index * 7 : (i / 16) % 5 + index);
        }
    }

private:
    std::size_t tileSize_;
    std::vector<std::uint8_t> bytes_;
};

} // namespace kestrova::test
