#pragma once

#include "core/messages/TileFormat.h"
#include "viewer/decoding/TileBuffer.h"
#include "viewer/decoding/TileGrid.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrova {

// One decoded frame or refine: tile k of `tiles` lies in `buffer` at k × format.bytes.
struct DecodedFrame {
    std::uint32_t id = 0;             // frames and refines share one numbering
    std::vector<std::uint32_t> tiles; // grid indices, in payload order
    std::shared_ptr<TileBuffer> buffer;
    std::size_t byteCount = 0; // payload size, for statistics
    TileFormat format = TileFormat::bc7;
    // The grid the indices were checked against. A frame can still wait for the renderer when a stream of
    // another size begins; there its indices would name other places, or none.
    TileGrid grid;
};

} // namespace kestrova
