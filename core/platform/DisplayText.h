#pragma once

#include <string>
#include <string_view>

namespace kestrova::DisplayText {

// Text that came from a peer or a device (viewer and host names, notices, errors, display and profile
// names, link names) before either program shows or copies it. Broken UTF-8 is repaired; control
// characters become spaces, so a name cannot break a line or a layout; explicit bidi embeddings,
// overrides and isolates are dropped, and text with right-to-left letters is wrapped in one first-strong
// isolate, so it cannot reorder what surrounds it; text longer than maxChars code points is cut to
// maxChars − 1 of them followed by "…". Widgets still show the result as plain text.
std::string safe(std::string_view utf8, int maxChars);

// The same for one line of a log or of the clipboard: no isolate marks, which a plain-text reader would
// keep as invisible characters.
std::string safeLine(std::string_view utf8, int maxChars);

} // namespace kestrova::DisplayText

namespace kestrova::SafeLength {
// Widths that the interfaces give such texts.
inline constexpr int name = 64;
inline constexpr int text = 300;
} // namespace kestrova::SafeLength
