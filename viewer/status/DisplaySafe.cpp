/*
 * Reduces text to one line of limited length: characters that reorder text are dropped, control
 * characters and line breaks become spaces, and the end is cut. The entry points share one pass
 * and differ in whether right-to-left text is wrapped in isolate marks.
 */
#include "viewer/status/DisplaySafe.h"

#include <QChar>
#include <QList>
#include <vector>

namespace kestrova {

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

bool isRightToLeft(char32_t c) {
    const auto direction = QChar::direction(c);
    return direction == QChar::DirR || direction == QChar::DirAL || direction == QChar::DirAN;
}

QString clean(const QString& text, int maxChars, bool isolate) {
    // A limit below 1 counts as 1, so the resize below cannot go under zero.
    const int limit = maxChars < 1 ? 1 : maxChars;
    std::vector<char32_t> kept;
    bool rightToLeft = false;
    // Works on whole code points, so the cut cannot split a surrogate pair.
    for (const auto unit : text.toUcs4()) {
        const auto c = static_cast<char32_t>(unit);
        if (isBidiControl(c)) {
            continue;
        }
        const char32_t shown = isControl(c) ? U' ' : c;
        rightToLeft = rightToLeft || isRightToLeft(shown);
        kept.push_back(shown);
    }
    if (kept.size() > static_cast<std::size_t>(limit)) {
        // One place is kept for the ellipsis: with a limit of 5, "abcdefg" becomes "abcd" and the
        // ellipsis.
        kept.resize(static_cast<std::size_t>(limit) - 1);
        kept.push_back(ellipsis);
    }
    // Added after the cut so that the closing mark is not lost; the two marks come on top of the
    // limit.
    if (isolate && rightToLeft) {
        kept.insert(kept.begin(), firstStrongIsolate);
        kept.push_back(popDirectionalIsolate);
    }
    return QString::fromUcs4(kept.data(), static_cast<qsizetype>(kept.size()));
}

} // namespace

QString displaySafe(const QString& text, int maxChars) {
    return clean(text, maxChars, true);
}

QString displaySafe(std::string_view utf8, int maxChars) {
    return clean(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())), maxChars, true);
}

QString lineSafe(std::string_view utf8, int maxChars) {
    return clean(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())), maxChars, false);
}

} // namespace kestrova
