#pragma once

#include "core/platform/AlignedBlock.h"

#include <cstddef>
#include <cstdint>

namespace kestrova {

// One block of decoded tiles. It passes from its pool to a decoded frame, to the renderer and back; it
// has exactly one holder at a time, so it needs no lock of its own.
class TileBuffer final {
public:
    // Throws std::bad_alloc when the memory cannot be had.
    explicit TileBuffer(std::size_t capacity) : block_(capacity) {}

    TileBuffer(const TileBuffer&) = delete;
    TileBuffer& operator=(const TileBuffer&) = delete;

    // 64-byte aligned.
    std::uint8_t* pointer() const { return block_.data(); }
    std::size_t capacity() const { return block_.size(); }

    // Exact BGRA tiles of a refine rather than BC7 tiles; tells the renderer which pool to give it back to.
    bool exact = false;

private:
    AlignedBlock block_;
};

} // namespace kestrova
