#include "core/messages/Utf8.h"

namespace kestrova::Utf8 {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

struct Lead {
    int length;       // 0: the byte can start no sequence
    std::uint8_t low; // range of the second byte
    std::uint8_t high;
};

// Table 3-7 of the Unicode standard: the second byte's range depends on the lead, which rules out
// overlong forms, surrogates and code points above U+10FFFF.
constexpr Lead leadOf(std::uint8_t byte) {
    if (byte >= 0xC2 && byte <= 0xDF) {
        return {2, 0x80, 0xBF};
    }
    if (byte == 0xE0) {
        return {3, 0xA0, 0xBF};
    }
    if ((byte >= 0xE1 && byte <= 0xEC) || byte == 0xEE || byte == 0xEF) {
        return {3, 0x80, 0xBF};
    }
    if (byte == 0xED) {
        return {3, 0x80, 0x9F};
    }
    if (byte == 0xF0) {
        return {4, 0x90, 0xBF};
    }
    if (byte >= 0xF1 && byte <= 0xF3) {
        return {4, 0x80, 0xBF};
    }
    if (byte == 0xF4) {
        return {4, 0x80, 0x8F};
    }
    return {0, 0, 0};
}

} // namespace

std::string repair(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t byte = bytes[i];
        if (byte < 0x80) {
            text.push_back(static_cast<char>(byte));
            ++i;
            continue;
        }
        const Lead lead = leadOf(byte);
        // Count how many bytes of the sequence are well-formed so far; the ill-formed subpart is
        // exactly that prefix, and the byte that broke it starts afresh.
        std::size_t good = lead.length == 0 ? 0 : 1;
        if (good == 1 && i + 1 < bytes.size() && bytes[i + 1] >= lead.low && bytes[i + 1] <= lead.high) {
            good = 2;
            while (good < static_cast<std::size_t>(lead.length) && i + good < bytes.size() &&
                   bytes[i + good] >= 0x80 && bytes[i + good] <= 0xBF) {
                ++good;
            }
        }
        if (lead.length != 0 && good == static_cast<std::size_t>(lead.length)) {
            for (std::size_t k = 0; k < good; ++k) {
                text.push_back(static_cast<char>(bytes[i + k]));
            }
            i += good;
        } else {
            text.append(replacement);
            i += good == 0 ? 1 : good;
        }
    }
    return text;
}

std::string repair(std::string_view bytes) {
    return repair(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

} // namespace kestrova::Utf8
