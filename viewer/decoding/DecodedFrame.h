#pragma once

#include "core/messages/TileFormat.h"
#include "viewer/decoding/TileBuffer.h"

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
};

} // namespace kestrova
