/*
 * Turns the settings and the command line over them into a ViewerOptions value. load() reads each
 * key through text(), boolean() or integer(), which try the command line first and the stored
 * setting second. The public parsers then turn text into a port, a size or a truth value. A
 * reading that fails falls back to a default or to an absent option, so load() has no error to
 * report.
 */
#include "viewer/app/ViewerOptions.h"

#include "os/settings/Arguments.h"
#include "os/settings/Settings.h"

#include <cctype>
#include <string_view>
#include <vector>

namespace kestrova {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal integer with an optional sign, nothing else.
std::optional<long long> decimal(std::string_view text) {
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // Empty text and a lone sign stop here, so "" and "-" are unreadable rather than 0.
    if (at == text.size()) {
        return std::nullopt;
    }
    long long value = 0;
    for (; at < text.size(); ++at) {
        if (!isDigit(text[at])) {
            return std::nullopt;
        }
        value = value * 10 + (text[at] - '0');
        if (value > 1'000'000'000'000LL) {
            return std::nullopt; // far beyond any size or port; keeps the arithmetic in range
        }
    }
    return negative ? -value : value;
}

// Text as the option reads it: the argument's text, else a stored string, else a stored whole number
// written out (a port saved as a number reads as its digits).
std::optional<std::string> text(const Settings& settings, std::string_view key) {
    // A key on the command line decides even when it carries no text: the stored value is then not
    // consulted.
    if (settings.arguments().contains(key)) {
        return settings.arguments().text(key);
    }
    const auto stored = settings.stored(key);
    if (!stored) {
        return std::nullopt;
    }
    if (auto string = Settings::asString(*stored)) {
        return string;
    }
    if (auto integer = Settings::asInteger(*stored)) {
        return std::to_string(*integer);
    }
    return std::nullopt;
}

// A missing key reads as `absent`; a bare switch on the command line as true.
bool boolean(const Settings& settings, std::string_view key, bool absent) {
    if (settings.arguments().contains(key)) {
        const auto given = settings.arguments().text(key);
        return given ? ViewerOptions::textAsBoolean(*given) : true;
    }
    const auto stored = settings.stored(key);
    if (!stored) {
        return absent;
    }
    if (auto flag = Settings::asBoolean(*stored)) {
        return *flag;
    }
    if (auto string = Settings::asString(*stored)) {
        return ViewerOptions::textAsBoolean(*string);
    }
    if (auto number = Settings::asNumber(*stored)) {
        return *number != 0;
    }
    // A stored value of some other kind reads as false, not as `absent`, which covers only a
    // missing key.
    return false;
}

// A missing or unreadable key reads as 0.
long long integer(const Settings& settings, std::string_view key) {
    const auto given = text(settings, key);
    if (!given) {
        return 0;
    }
    return decimal(*given).value_or(0);
}

} // namespace

// Only the first character after the skipped ones decides: " +007" stops at 7 and is true, "0yes"
// stops at y and is true, while "000", "no" and empty text are false.
bool ViewerOptions::textAsBoolean(const std::string& text) {
    std::size_t at = 0;
    // The cast matters because isspace is undefined for negative values, which a plain char can
    // hold for bytes outside ASCII.
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
        ++at;
    }
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        ++at;
    }
    while (at < text.size() && text[at] == '0') {
        ++at;
    }
    if (at == text.size()) {
        return false;
    }
    const char first = text[at];
    return first == 'Y' || first == 'y' || first == 'T' || first == 't' || (first >= '1' && first <= '9');
}

std::uint16_t ViewerOptions::parsePort(const std::optional<std::string>& text) {
    // The sign test also turns away "-0", which decimal() would read as a valid 0. "+8080" passes
    // and gives 8080.
    if (!text || text->empty() || text->front() == '-') {
        return Vessa::defaultPort;
    }
    const auto value = decimal(*text);
    // Port 0 is accepted as given; 65536 and above give the default.
    if (!value || *value < 0 || *value > 65535) {
        return Vessa::defaultPort;
    }
    return static_cast<std::uint16_t>(*value);
}

// Splits at each x or X and keeps the pieces that read as integers. "1920x1080" gives 1920 and
// 1080. Empty or unreadable pieces are skipped, so "1920xx1080" gives the same size, while
// "1920x1080x60" leaves three numbers and counts as absent.
std::optional<ViewerOptions::Size> ViewerOptions::parseSize(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    std::vector<long long> numbers;
    std::string_view rest(*text);
    while (!rest.empty()) {
        const auto cut = rest.find_first_of("xX");
        const auto piece = rest.substr(0, cut);
        if (!piece.empty()) {
            if (const auto value = decimal(piece)) {
                numbers.push_back(*value);
            }
        }
        // The last piece has no separator after it; stopping here also keeps `cut + 1` from
        // wrapping round to 0, which would loop forever.
        if (cut == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(cut + 1);
    }
    // Sizes beyond what an int holds or below 1 describe no screen; they are treated as absent.
    if (numbers.size() != 2 || numbers[0] < 1 || numbers[1] < 1 || numbers[0] > 1'000'000 ||
        numbers[1] > 1'000'000) {
        return std::nullopt;
    }
    return Size{static_cast<int>(numbers[0]), static_cast<int>(numbers[1])};
}

ViewerOptions ViewerOptions::load(const Settings& settings) {
    ViewerOptions options;
    auto host = text(settings, "host");
    // An empty host is left absent, so it does not count as a host to connect to directly.
    if (host && !host->empty()) {
        options.host = std::move(host);
    }
    options.port = parsePort(text(settings, "port"));
    options.windowed = boolean(settings, "windowed", false);
    options.size = parseSize(text(settings, "size"));
    const long long scale = integer(settings, "scale");
    // integer() gives 0 for a missing or unreadable key, which lands outside this test and leaves
    // the scale unset.
    if (scale == 1 || scale == 2) {
        options.scale = static_cast<int>(scale);
    }
    options.audio = boolean(settings, "audio", true);
    options.trueColour = boolean(settings, "trueColour", true);
    options.studio = boolean(settings, "studio", true);
    return options;
}

} // namespace kestrova
