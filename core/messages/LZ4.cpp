/*
 * Wraps the int-based calls of the LZ4 library in size_t ones that report failure as 0. The caller
 * owns both buffers.
 */
#include "core/messages/LZ4.h"

#include <climits>
#include <lz4.h>

namespace kestrova::LZ4 {

namespace {
constexpr std::size_t blockLimit = LZ4_MAX_INPUT_SIZE;
}

std::size_t compress(const void* source, std::size_t sourceSize, void* destination, std::size_t capacity) {
    // The limit also keeps the cast of sourceSize to int from overflowing.
    if (sourceSize == 0 || sourceSize > blockLimit) {
        return 0;
    }
    // A larger capacity is lowered to INT_MAX, since a plain cast could turn it negative.
    const int limit = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
    const int written =
        LZ4_compress_default(static_cast<const char*>(source), static_cast<char*>(destination),
                             static_cast<int>(sourceSize), limit);
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

std::size_t decompress(const void* source, std::size_t sourceSize, void* destination, std::size_t capacity) {
    if (sourceSize == 0 || sourceSize > INT_MAX) {
        return 0;
    }
    const int limit = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
    // The safe decoder never writes past `limit` and refuses malformed input.
    const int written = LZ4_decompress_safe(static_cast<const char*>(source), static_cast<char*>(destination),
                                            static_cast<int>(sourceSize), limit);
    // The decoder reports malformed input as a negative number, which would become a huge size if
    // it reached the cast.
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

} // namespace kestrova::LZ4
