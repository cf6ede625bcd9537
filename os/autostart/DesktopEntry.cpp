#include "os/autostart/DesktopEntry.h"

namespace kestrova::DesktopEntry {

std::string stringValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\r':
            out.append("\\r");
            break;
        case ' ':
            // Only a leading space would be trimmed by a reader.
            out.append(i == 0 ? "\\s" : " ");
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

std::string execValue(std::string_view program) {
    // Inside double quotes the Exec rules reserve ", `, $ and \; each takes a backslash.
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted.push_back('\\');
        }
        if (c == '%') {
            quoted.push_back('%'); // "%%" is a literal percent sign, not a field code
        }
        quoted.push_back(c);
    }
    quoted.push_back('"');
    // The string escapes are undone before the Exec rules are applied, so they go on last.
    return stringValue(quoted);
}

} // namespace kestrova::DesktopEntry
