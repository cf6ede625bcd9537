/*
 * Holds the writer's length-prefixed string and the stop for numbers that do not fit.
 */
#include "core/messages/ByteWriter.h"

#include <algorithm>
#include <string>

namespace kestrova {

void ByteWriter::string(std::string_view utf8) {
    // 300 bytes are cut to 255, the largest length the u8 prefix can state.
    const std::size_t count = std::min<std::size_t>(utf8.size(), 255);
    u8(count);
    const auto* first = reinterpret_cast<const std::uint8_t*>(utf8.data());
    data.insert(data.end(), first, first + count);
}

void ByteWriter::outOfRange(std::string_view field) {
    programmingError("value out of range for " + std::string(field) + " field");
}

} // namespace kestrova
