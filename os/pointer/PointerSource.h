#pragma once

#include "os/display/Geometry.h"
#include "os/pointer/PointerImage.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrova {

// The system pointer, asked for on the main thread.
class PointerSource {
public:
    virtual ~PointerSource() = default;

    // The display's bounds in global display points; nothing when the display is gone.
    virtual std::optional<Rect> displayBounds(std::uint32_t displayID) = 0;

    // Where the pointer is now, in global display points; nothing when the system cannot tell.
    virtual std::optional<Point> location() = 0;

    // The pointer image shown now, whatever program set it; nothing when there is none.
    virtual std::optional<PointerImage> currentImage() = 0;

    // The image stretched over width × height pixels: R, G, B, A bytes premultiplied by alpha, top row
    // first, width × 4 bytes a row; nothing when it cannot be drawn.
    virtual std::optional<std::vector<std::uint8_t>> draw(const PointerImage& image, int width,
                                                          int height) = 0;
};

} // namespace kestrova
