#pragma once

#include <cstddef>

namespace kestrova::LZ4 {

// Plain LZ4 blocks: no frame, no checksum, no size prefix.

// Returns the compressed size, or 0 when the block does not fit into `capacity` (the chunk then
// travels raw) or the input is too large for the block format.
std::size_t compress(const void* source, std::size_t sourceSize, void* destination, std::size_t capacity);

// Returns the decoded size (never more than `capacity`), or 0 when the input is not a valid block
// or would decode past `capacity`.
std::size_t decompress(const void* source, std::size_t sourceSize, void* destination, std::size_t capacity);

} // namespace kestrova::LZ4
