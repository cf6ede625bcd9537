/*
 * Converts between hexadecimal text and bytes for test vectors. Parsing is strict and throws
 * std::invalid_argument on a bad digit, an odd count or, for fixed arrays, a wrong length, so a
 * mistyped vector fails instead of being cut or padded.
 */
#pragma once

#include "tests/support/Bytes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrova::test {

// Bytes from hexadecimal digits; spaces are skipped so long vectors can be grouped.
inline Bytes hex(std::string_view digits) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        throw std::invalid_argument("not a hex digit");
    };
    Bytes out;
    // Holds the first digit of a pair, or -1 between pairs. A space leaves it alone, so "a b" is
    // still the one byte 0xab.
    int high = -1;
    for (const char c : digits) {
        if (c == ' ') {
            continue;
        }
        if (high < 0) {
            high = value(c);
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + value(c)));
            high = -1;
        }
    }
    if (high >= 0) {
        throw std::invalid_argument("odd number of hex digits");
    }
    return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> hexArray(std::string_view digits) {
    const Bytes bytes = hex(digits);
    // Checked before the copy, which would otherwise write past the array or leave zeros at its
    // end.
    if (bytes.size() != N) {
        throw std::invalid_argument("wrong number of hex digits");
    }
    std::array<std::uint8_t, N> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

template <typename Container>
std::string toHex(const Container& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t byte : bytes) {
        // High half first, in lower case: 0x3f gives "3f", and hex reads it back to the same byte.
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

} // namespace kestrova::test
