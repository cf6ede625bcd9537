/*
 * Converts between bytes and base64 text through 24-bit groups, three bytes to four characters.
 * The decoding table is built at compile time from the alphabet that encode() uses, so the two
 * directions can't drift apart. One bad character makes decode() give nothing at all, not a
 * partial result.
 */
#include "os/settings/Base64.h"

#include <array>

namespace kestrova::Base64 {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet map to -1. "=" is one of them, which is how decode() refuses
// padding in the wrong place.
constexpr std::array<int, 256> makeValues() {
    std::array<int, 256> values{};
    for (int& v : values) {
        v = -1;
    }
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        // char may be signed; without the cast a byte above 127 could become a negative index.
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    }
    return values;
}

constexpr std::array<int, 256> values = makeValues();

} // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The bytes 4D 61 6E form 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(alphabet[(group >> 18) & 63]);
        out.push_back(alphabet[(group >> 12) & 63]);
        out.push_back(alphabet[(group >> 6) & 63]);
        out.push_back(alphabet[group & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The absent bytes count as zero: 4D alone gives 0x4D0000, so 19 and 16, then padding:
        // "TQ==".
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) {
            group |= std::uint32_t{bytes[i + 1]} << 8;
        }
        out.push_back(alphabet[(group >> 18) & 63]);
        out.push_back(alphabet[(group >> 12) & 63]);
        out.push_back(rest == 2 ? alphabet[(group >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    // Empty text passes and decodes to an empty vector, not to nothing.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        if (last && text[i + 3] == '=') {
            padding = text[i + 2] == '=' ? 2 : 1;
        }
        std::uint32_t group = 0;
        for (int k = 0; k < 4; ++k) {
            int value = 0;
            // Padded positions skip the table and add six zero bits, so the group is still 24 bits
            // wide.
            if (k < 4 - padding) {
                value = values[static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)])];
                if (value < 0) {
                    return std::nullopt;
                }
            }
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        // Bits that the padding leaves unused must be zero, so each byte string has one spelling.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
            // For example "TR==" gives 0x4D1000, whose low 16 bits aren't zero, while "TQ==" gives
            // the same byte 4D and passes.
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2) {
            out.push_back(static_cast<std::uint8_t>(group >> 8));
        }
        if (padding < 1) {
            out.push_back(static_cast<std::uint8_t>(group));
        }
    }
    return out;
}

} // namespace kestrova::Base64
