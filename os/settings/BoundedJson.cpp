/*
 * Parses JSON text after a single scan, with no recursion, has shown that its nesting is within
 * bounds.
 */
#include "os/settings/BoundedJson.h"

namespace kestrova::BoundedJson {

bool withinDepth(std::string_view text) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is passed over, so an escaped quote doesn't end the
            // string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            // The 64th open level passes and the 65th refuses the text.
            if (++depth > maxDepth) {
                return false;
            }
            break;
        case ']':
        case '}':
            // Unbalanced closers are the parser's to refuse; they never make the text deeper.
            if (depth > 0) {
                --depth;
            }
            break;
        default:
            break;
        }
    }
    return true;
}

std::optional<nlohmann::json> parse(std::string_view text) {
    // Length is tested first, so the scan doesn't run over an overlong text.
    if (text.size() > maxBytes || !withinDepth(text)) {
        return std::nullopt;
    }
    // With exceptions off, malformed text yields a discarded value. The text "null" is a valid
    // document and is returned.
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        return std::nullopt;
    }
    return document;
}

} // namespace kestrova::BoundedJson
