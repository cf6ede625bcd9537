/*
 * Reads fields one after another from the payload; take alone moves the offset, so its bounds
 * check comes before each access.
 */
#include "core/messages/ByteReader.h"

#include "core/messages/ProtocolError.h"
#include "core/messages/Utf8.h"

#include <bit>

namespace kestrova {

const std::uint8_t* ByteReader::take(std::size_t count) {
    // Comparing with what is left avoids a sum of offset and count that could wrap. A refused read
    // leaves offset_ where it was.
    if (count > remaining()) {
        throw ProtocolError("truncated message");
    }
    const std::uint8_t* start = bytes_.data() + offset_;
    offset_ += count;
    return start;
}

std::uint8_t ByteReader::u8() {
    return *take(1);
}

std::uint16_t ByteReader::u16() {
    const std::uint8_t* p = take(2);
    // Bytes 34 12 (hexadecimal) read as 0x1234.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t ByteReader::u32() {
    const std::uint8_t* p = take(4);
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

float ByteReader::f32() {
    return std::bit_cast<float>(u32());
}

std::vector<std::uint8_t> ByteReader::data(std::int64_t count) {
    if (count < 0) {
        throw ProtocolError("truncated message");
    }
    const auto size = static_cast<std::uint64_t>(count);
    // Compared as 64 bits before the cast to size_t, so a huge count cannot shrink into a valid
    // one where size_t is narrower.
    if (size > remaining()) {
        throw ProtocolError("truncated message");
    }
    const std::uint8_t* start = take(static_cast<std::size_t>(size));
    return {start, start + size};
}

std::string ByteReader::string() {
    // A length byte of 0 takes nothing and gives an empty range, even at the end of the payload.
    const std::size_t count = u8();
    const std::uint8_t* start = take(count);
    return Utf8::repair(std::span(start, count));
}

} // namespace kestrova
