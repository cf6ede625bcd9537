/*
 * Validates the first 128-byte block, then searches its four descriptors in order and returns the
 * first product name that is not blank. Bytes after that block are ignored.
 */
#include "os/display/Edid.h"

#include <array>

namespace kestrova::Edid {

namespace {
constexpr std::size_t blockSize = 128;
constexpr std::array<std::uint8_t, 8> header{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::array<std::size_t, 4> descriptorOffsets{54, 72, 90, 108};
constexpr std::uint8_t productNameTag = 0xFC;
constexpr std::size_t textOffset = 5;
constexpr std::size_t textLength = 13;
} // namespace

std::optional<std::string> productName(std::span<const std::uint8_t> edid) {
    if (edid.size() < blockSize) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (edid[i] != header[i]) {
            return std::nullopt;
        }
    }
    // The block's bytes, checksum included, must add up to 0 modulo 256: if the first 127 sum to
    // 0x1F0, the last has to be 0x10.
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < blockSize; ++i) {
        sum = static_cast<std::uint8_t>(sum + edid[i]);
    }
    if (sum != 0) {
        return std::nullopt;
    }
    for (std::size_t offset : descriptorOffsets) {
        // The size check above covers this: the last descriptor ends at 108 + 18 = 126, inside the
        // block.
        const auto descriptor = edid.subspan(offset, 18);
        // A display descriptor starts with a zero pixel clock; anything else is a timing.
        if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[3] != productNameTag) {
            continue;
        }
        std::string name;
        for (std::size_t i = 0; i < textLength; ++i) {
            const std::uint8_t c = descriptor[textOffset + i];
            // A line feed ends a name shorter than the field; one that fills all 13 bytes has no
            // terminator.
            if (c == 0x0A) {
                break;
            }
            // The field is ASCII by definition; anything else is not worth showing as text.
            name.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
        }
        while (!name.empty() && name.back() == ' ') {
            name.pop_back();
        }
        while (!name.empty() && name.front() == ' ') {
            name.erase(name.begin());
        }
        if (!name.empty()) {
            return name;
        }
    }
    return std::nullopt;
}

} // namespace kestrova::Edid
