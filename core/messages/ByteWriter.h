#pragma once

#include "core/messages/MessageType.h"
#include "core/platform/ProgrammingError.h"

#include <bit>
#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova {

// Append-only little-endian payload writer. A number that does not fit its field stops the program:
// a truncated or wrapped value must never reach the wire.
class ByteWriter {
public:
    std::vector<std::uint8_t> data;

    ByteWriter() = default;
    explicit ByteWriter(std::size_t capacity) { data.reserve(capacity); }

    template <std::integral T>
    void u8(T value) {
        append(checked<std::uint8_t>(value, "u8"), 1);
    }
    template <std::integral T>
    void u16(T value) {
        append(checked<std::uint16_t>(value, "u16"), 2);
    }
    template <std::integral T>
    void u32(T value) {
        append(checked<std::uint32_t>(value, "u32"), 4);
    }
    void f32(float value) { append(std::bit_cast<std::uint32_t>(value), 4); }
    void bytes(std::span<const std::uint8_t> raw) { data.insert(data.end(), raw.begin(), raw.end()); }
    // At most 255 bytes of the UTF-8 form are kept; the cut is on bytes, not characters.
    void string(std::string_view utf8);
    template <std::integral T>
    void header(MessageType type, T length) {
        u8(wireValue(type));
        u8(0);
        u16(0);
        u32(length);
    }

private:
    template <typename Field, std::integral T>
    static Field checked(T value, std::string_view field) {
        if (!std::in_range<Field>(value)) {
            outOfRange(field);
        }
        return static_cast<Field>(value);
    }
    [[noreturn]] static void outOfRange(std::string_view field);
    void append(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
};

} // namespace kestrova
