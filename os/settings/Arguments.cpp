/*
 * Reads the command line once, at construction, into a map from key to optional text, and parses
 * that text anew on each typed read. Both constructors end in parse(), which pairs entries from
 * left to right. integer() and number() give nothing alike for a missing key, a bare switch and
 * text that doesn't parse; contains() tells a missing key from the other two.
 */
#include "os/settings/Arguments.h"

#include <charconv>
#include <cmath>

namespace kestrova {

namespace {

// Folds the ASCII letters A to Z alone, so the result doesn't depend on the locale and other bytes
// must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// from_chars takes no "+"; a sign followed by anything but a digit (or ".") is not a number.
std::optional<std::string_view> withoutPlus(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars reads a minus itself, so without this check "+-5" would come out as -5. "+5"
        // goes on as "5".
        if (text.empty() || text.front() == '-' || text.front() == '+') {
            return std::nullopt;
        }
    }
    return text;
}

} // namespace

Arguments::Arguments(int argc, const char* const* argv) {
    std::vector<std::string> entries;
    for (int i = 1; i < argc; ++i) {
        entries.emplace_back(argv[i]);
    }
    parse(entries);
}

Arguments::Arguments(const std::vector<std::string>& entries) {
    parse(entries);
}

void Arguments::parse(const std::vector<std::string>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& entry = entries[i];
        // One dash is stripped, so "--port" is stored under the key "-port".
        if (entry.size() < 2 || entry.front() != '-') {
            continue; // a stray value, or a lone "-"
        }
        std::string key = entry.substr(1);
        // The next entry is the value even when it begins with "-", so "-port -1" has the value "-1".
        if (i + 1 < entries.size()) {
            // A repeated key keeps its last value. Pairing is strict: "-a -b 5" gives "a" the
            // value "-b", and "5" is then passed over as a stray.
            values_.insert_or_assign(std::move(key), entries[i + 1]);
            ++i;
        } else {
            values_.insert_or_assign(std::move(key), std::nullopt);
        }
    }
}

bool Arguments::contains(std::string_view key) const {
    return values_.find(key) != values_.end();
}

std::optional<std::string> Arguments::text(std::string_view key) const {
    const auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<bool> Arguments::boolean(std::string_view key) const {
    const auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    if (!found->second) {
        return true;
    }
    // Text that is neither a yes nor a no gives nothing, although the key is present.
    return parseBoolean(*found->second);
}

std::optional<std::int64_t> Arguments::integer(std::string_view key) const {
    const auto value = text(key);
    return value ? parseInteger(*value) : std::nullopt;
}

std::optional<double> Arguments::number(std::string_view key) const {
    const auto value = text(key);
    return value ? parseNumber(*value) : std::nullopt;
}

std::optional<bool> Arguments::parseBoolean(std::string_view text) {
    for (std::string_view yes : {"yes", "true", "1"}) {
        if (equalsIgnoringCase(text, yes)) {
            return true;
        }
    }
    for (std::string_view no : {"no", "false", "0"}) {
        if (equalsIgnoringCase(text, no)) {
            return false;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> Arguments::parseInteger(std::string_view text) {
    const auto digits = withoutPlus(text);
    if (!digits || digits->empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto end = digits->data() + digits->size();
    const auto result = std::from_chars(digits->data(), end, value);
    // from_chars stops at the first character it can't use, so the end check refuses "12px". A
    // number out of range, such as 9223372036854775808, sets ec and is refused rather than
    // clamped.
    if (result.ec != std::errc{} || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> Arguments::parseNumber(std::string_view text) {
    const auto digits = withoutPlus(text);
    if (!digits || digits->empty()) {
        return std::nullopt;
    }
    double value = 0;
    const auto end = digits->data() + digits->size();
    const auto result = std::from_chars(digits->data(), end, value, std::chars_format::general);
    // The general format takes "1.5" and "1e3". from_chars also accepts "inf" and "nan" without an
    // error, hence the separate finite check.
    if (result.ec != std::errc{} || result.ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace kestrova
