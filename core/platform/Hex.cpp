/*
 * Converts bytes to hexadecimal text and back; empty input gives an empty result both ways, not a
 * failure.
 */
#include "core/platform/Hex.h"

namespace kestrova::Hex {

std::string lower(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        // High half first: 0xAF becomes "af".
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> parseLower(std::string_view digits) {
    if (digits.size() % 2 != 0) {
        return std::nullopt;
    }
    const auto value = [](char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return -1;
    };
    std::vector<std::uint8_t> out;
    out.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = value(digits[i]);
        const int low = value(digits[i + 1]);
        // One bad digit discards the whole result, and capitals count as bad, so a byte string has
        // exactly one accepted spelling.
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // "7f" gives 7 * 16 + 15 = 127.
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return out;
}

} // namespace kestrova::Hex
