#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrova {

// A captured picture as the encoder reads it: rows of 8-bit pixels in the byte order blue, green, red,
// alpha, `bytesPerRow` bytes apart. The view does not own the pixels; they stay valid and unchanged while an
// encode reads them.
struct PictureView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0; // bytes from one row to the next, at least width * 4
};

} // namespace kestrova
