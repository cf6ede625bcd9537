/*
 * Looks up one key in shell-style assignment text. value() walks the text line by line, trims the
 * line and compares what stands before the first '=' with the key; unquoted() then resolves quotes
 * and backslashes in the rest. The scan runs to the end of the text, so a later match replaces an
 * earlier one.
 */
#include "os/computername/MachineInfo.h"

namespace kestrova::MachineInfo {

namespace {

// The carriage return is in the set so that files with CRLF line ends give the same values.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A shell word: single quotes keep everything, double quotes let a backslash escape \ " $ and `,
// outside quotes a backslash escapes any character.
std::string unquoted(std::string_view raw) {
    // Quoted and bare stretches join into one word: "a b"'c'd gives a bcd. A quote left open runs
    // to the end, and a final lone backslash is kept.
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (quote == '\'') {
            if (c == '\'') {
                quote = 0;
            } else {
                out += c;
            }
        } else if (quote == '"') {
            if (c == '"') {
                quote = 0;
            } else if (c == '\\' && i + 1 < raw.size() &&
                       std::string_view("\\\"$`").find(raw[i + 1]) != std::string_view::npos) {
                out += raw[++i];
            } else {
                out += c;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '\\' && i + 1 < raw.size()) {
            out += raw[++i];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::optional<std::string> value(std::string_view text, std::string_view key) {
    std::optional<std::string> found;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos || trimmed(line.substr(0, equals)) != key) {
            continue;
        }
        // An assignment with nothing after '=' yields an empty string, not an absent value.
        found = unquoted(trimmed(line.substr(equals + 1)));
    }
    return found;
}

} // namespace kestrova::MachineInfo
