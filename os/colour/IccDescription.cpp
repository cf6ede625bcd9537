/*
 * Finds the description tag in a profile's raw bytes and decodes its text to UTF-8. The read
 * function walks the tag table, checks the tag's extent against the profile and picks a decoder by
 * the type stored in the tag's data. Both decoders build their text through appendUtf8, directly
 * or by way of utf16. Only the 32-bit read checks its own bounds, so the narrower reads depend on
 * ranges proved beforehand. Data that does not fit gives an empty string.
 */
#include "os/colour/IccDescription.h"

#include <optional>

namespace kestrova::IccDescription {

namespace {

constexpr std::uint32_t descriptionTag = 0x64657363;  // "desc"
constexpr std::uint32_t multiLocalised = 0x6D6C7563;  // "mluc"
constexpr std::uint32_t textDescription = 0x64657363; // "desc", the type of ICC version 2
// The tag count stands at this offset, and the 12-byte entries follow it from offset 132.
constexpr std::size_t tagTable = 128;
constexpr char32_t replacement = 0xFFFD;

// Bounds-checked big-endian reads of the profile.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Subtracting instead of adding at and length keeps a huge length from wrapping round. In 200
    // bytes, at = 196 leaves 4, so a length of 8 is refused.
    bool has(std::size_t at, std::size_t length) const {
        return at <= bytes_.size() && length <= bytes_.size() - at;
    }
    std::optional<std::uint32_t> u32(std::size_t at) const {
        if (!has(at, 4)) {
            return std::nullopt;
        }
        return (std::uint32_t{bytes_[at]} << 24) | (std::uint32_t{bytes_[at + 1]} << 16) |
               (std::uint32_t{bytes_[at + 2]} << 8) | std::uint32_t{bytes_[at + 3]};
    }
    // Unchecked, like u8: the caller must already know that the bytes are there.
    std::uint16_t u16(std::size_t at) const {
        return static_cast<std::uint16_t>((bytes_[at] << 8) | bytes_[at + 1]);
    }
    std::uint8_t u8(std::size_t at) const { return bytes_[at]; }

private:
    // Only a view, so the profile bytes must outlive the reader.
    std::span<const std::uint8_t> bytes_;
};

void appendUtf8(std::string& text, char32_t point) {
    // Surrogates and values above U+10FFFF have no valid UTF-8 form. Lone halves from utf16 end up
    // here.
    if ((point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) {
        point = replacement;
    }
    if (point < 0x80) {
        text.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        // U+00E9 becomes C3 A9: the upper bits give 3 and the lower six give 0x29.
        text.push_back(static_cast<char>(0xC0 | (point >> 6)));
        text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        text.push_back(static_cast<char>(0xE0 | (point >> 12)));
        text.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xF0 | (point >> 18)));
        text.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
}

// `units` UTF-16BE code units from `at`, up to the first NUL; a lone surrogate becomes U+FFFD.
std::string utf16(const Reader& reader, std::size_t at, std::size_t units) {
    std::string text;
    for (std::size_t i = 0; i < units; ++i) {
        // The callers have checked that 2 · units bytes from at lie inside the tag.
        char32_t point = reader.u16(at + 2 * i);
        if (point == 0) {
            break;
        }
        // The test on i + 1 keeps a high surrogate in the last unit from reading past the text.
        if (point >= 0xD800 && point <= 0xDBFF && i + 1 < units) {
            const char32_t low = reader.u16(at + 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra step of i skips
                // the low half; an unmatched second unit is left to be decoded by itself.
                point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        appendUtf8(text, point);
    }
    return text;
}

std::string multiLocalisedText(const Reader& reader, std::size_t tag, std::size_t size) {
    // The fixed part takes 16 bytes, and a smaller size would make size - 16 below wrap round.
    if (size < 16) {
        return {};
    }
    const auto count = reader.u32(tag + 8);
    const auto recordSize = reader.u32(tag + 12);
    // A record needs 12 bytes for its language and country codes, length and offset. The product
    // is formed in 64 bits so that large counts cannot wrap: 2 records of 12 bytes need 24, which
    // fits a 44-byte tag with 28 left.
    if (!count || !recordSize || *recordSize < 12 || *count == 0 ||
        std::uint64_t{*count} * *recordSize > size - 16) {
        return {};
    }
    std::optional<std::size_t> chosen;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::size_t record = tag + 16 + std::size_t{i} * *recordSize;
        const bool english = reader.u8(record) == 'e' && reader.u8(record + 1) == 'n';
        // The first record is held as the fallback until an English one replaces it and ends the
        // search.
        if (!chosen || english) {
            chosen = record;
        }
        if (english) {
            break;
        }
    }
    if (!chosen) {
        return {};
    }
    const std::uint32_t length = *reader.u32(*chosen + 4);
    const std::uint32_t offset = *reader.u32(*chosen + 8);
    // The offset counts from the start of the tag, not from the record.
    if (offset > size || length > size - offset) {
        return {};
    }
    // The length is in bytes; an odd last byte is dropped, so 7 bytes give 3 units.
    return utf16(reader, tag + offset, length / 2);
}

std::string textDescriptionText(const Reader& reader, std::size_t tag, std::size_t size) {
    const auto asciiCount = reader.u32(tag + 8);
    // The subtraction cannot wrap because read has already refused tags under 12 bytes.
    if (!asciiCount || *asciiCount > size - 12) {
        return {};
    }
    const std::size_t ascii = tag + 12;
    // After the ASCII text: a language code and the Unicode text's length in UTF-16 units.
    const std::size_t unicode = ascii + *asciiCount;
    const auto unicodeCount = unicode + 8 <= tag + size ? reader.u32(unicode + 4) : std::nullopt;
    // A count of 1 leaves room for no more than a terminator, so the ASCII text is used instead.
    // Dividing the space left avoids overflow in doubling the count: a 60-byte tag with 10 ASCII
    // bytes has room for (60 - 22 - 8) / 2 = 15 units.
    if (unicodeCount && *unicodeCount > 1 && *unicodeCount <= (tag + size - unicode - 8) / 2) {
        return utf16(reader, unicode + 8, *unicodeCount);
    }
    std::string text;
    for (std::size_t i = 0; i < *asciiCount; ++i) {
        const std::uint8_t byte = reader.u8(ascii + i);
        if (byte == 0) {
            break;
        }
        // Bytes from 0x80 up are not ASCII, and each becomes one U+FFFD.
        appendUtf8(text, byte < 0x80 ? char32_t{byte} : replacement);
    }
    return text;
}

} // namespace

std::string read(std::span<const std::uint8_t> profile) {
    const Reader reader(profile);
    const auto count = reader.u32(tagTable);
    // The whole table is checked here, which is why the entry reads in the loop are dereferenced
    // without a test. Ten tags need a profile of at least 252 bytes.
    if (!count || !reader.has(tagTable + 4, std::size_t{*count} * 12)) {
        return {};
    }
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::size_t entry = tagTable + 4 + std::size_t{i} * 12;
        if (*reader.u32(entry) != descriptionTag) {
            continue;
        }
        const std::uint32_t offset = *reader.u32(entry + 4);
        const std::uint32_t size = *reader.u32(entry + 8);
        // Twelve bytes cover the type, the reserved word and the first count. The first
        // description tag decides the result: if it is unusable, no later one is tried.
        if (!reader.has(offset, size) || size < 12) {
            return {};
        }
        const std::uint32_t type = *reader.u32(offset);
        if (type == multiLocalised) {
            return multiLocalisedText(reader, offset, size);
        }
        if (type == textDescription) {
            return textDescriptionText(reader, offset, size);
        }
        return {};
    }
    return {};
}

} // namespace kestrova::IccDescription
