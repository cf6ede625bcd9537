#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrova {

// One complete picture: width × height pixels of four bytes B, G, R, A, rows bytesPerRow apart. Handed
// out as shared_ptr<const PixelBuffer>; while any holder keeps it, its bytes do not change.
struct PixelBuffer {
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
    std::uint8_t* data = nullptr;

    const std::uint8_t* row(int y) const { return data + static_cast<std::size_t>(y) * bytesPerRow; }
    std::uint8_t* row(int y) { return data + static_cast<std::size_t>(y) * bytesPerRow; }
};

} // namespace kestrova
