#include "core/platform/DisplayText.h"

#include "core/messages/Utf8.h"

#include <cstddef>
#include <vector>

namespace kestrova::DisplayText {

namespace {

constexpr char32_t firstStrongIsolate = 0x2068;
constexpr char32_t popDirectionalIsolate = 0x2069;
constexpr char32_t ellipsis = 0x2026;

bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// LRE, RLE, PDF, LRO, RLO and LRI, RLI, FSI, PDI: the characters that change the order of what follows.
bool isBidiControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The blocks of the right-to-left scripts (Hebrew to Arabic Extended-A, their presentation forms, and the
// right-to-left ranges beyond the first plane). Isolating text that only holds a mark from these blocks
// does no harm, so blocks are enough here.
bool isRightToLeft(char32_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || c == 0x200F || (c >= 0xFB1D && c <= 0xFDFF) ||
           (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

// Code points of text that is valid UTF-8.
std::vector<char32_t> codePoints(const std::string& text) {
    std::vector<char32_t> result;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        result.push_back(c);
        i += length;
    }
    return result;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string clean(std::string_view utf8, int maxChars, bool isolate) {
    const std::size_t limit = maxChars < 1 ? 1 : static_cast<std::size_t>(maxChars);
    std::vector<char32_t> kept;
    bool rightToLeft = false;
    for (const char32_t c : codePoints(Utf8::repair(utf8))) {
        if (isBidiControl(c)) {
            continue;
        }
        const char32_t shown = isControl(c) ? U' ' : c;
        rightToLeft = rightToLeft || isRightToLeft(shown);
        kept.push_back(shown);
    }
    if (kept.size() > limit) {
        kept.resize(limit - 1);
        kept.push_back(ellipsis);
    }
    std::string out;
    out.reserve(kept.size() + 8);
    if (isolate && rightToLeft) {
        append(out, firstStrongIsolate);
    }
    for (const char32_t c : kept) {
        append(out, c);
    }
    if (isolate && rightToLeft) {
        append(out, popDirectionalIsolate);
    }
    return out;
}

} // namespace

std::string safe(std::string_view utf8, int maxChars) {
    return clean(utf8, maxChars, true);
}

std::string safeLine(std::string_view utf8, int maxChars) {
    return clean(utf8, maxChars, false);
}

} // namespace kestrova::DisplayText
