#pragma once

#include <QString>
#include <string_view>

namespace kestrova {

// Text that came from a peer or a device (viewer and host names, notices, errors, display and profile
// names, link names) before it is shown or copied: control characters become spaces, so a name cannot
// break a line or a layout; explicit bidi embeddings, overrides and isolates are dropped, and text with
// right-to-left characters is wrapped in one first-strong isolate, so it cannot reorder what surrounds
// it; and text longer than maxChars code points is cut to maxChars − 1 of them followed by "…".
// Widgets still show the result as plain text.
QString displaySafe(const QString& text, int maxChars);
QString displaySafe(std::string_view utf8, int maxChars);

// The same for one line of a log or of the clipboard: no isolate marks, which a plain-text reader would
// keep as invisible characters.
QString lineSafe(std::string_view utf8, int maxChars);

// Widths that the interface gives such texts.
namespace SafeLength {
inline constexpr int name = 64;
inline constexpr int text = 300;
} // namespace SafeLength

} // namespace kestrova
