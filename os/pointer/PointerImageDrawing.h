#pragma once

#include "os/pointer/PointerImage.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrova::PointerImageDrawing {

// The image stretched (bilinear) over width × height pixels as R, G, B, A bytes, premultiplied, top row
// first; the edges keep their colour to the end. Nothing for an empty image or a size outside 1…4096.
std::optional<std::vector<std::uint8_t>> draw(const PointerImage& image, int width, int height);

} // namespace kestrova::PointerImageDrawing
