#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// The command line's "-key value" pairs. They override stored settings for one run and are never
// written anywhere. Every value is text; the typed reads parse it without regard to the locale.
class Arguments {
public:
    Arguments() = default;

    // argv[0] (the program) is skipped.
    Arguments(int argc, const char* const* argv);

    // The entries after the program name.
    explicit Arguments(const std::vector<std::string>& entries);

    bool contains(std::string_view key) const;

    // The value as given; nothing for a key that is missing or a switch that ends the command line bare.
    std::optional<std::string> text(std::string_view key) const;

    // "YES", "true", "1" and "NO", "false", "0" (any case); a bare switch reads as true.
    std::optional<bool> boolean(std::string_view key) const;

    // A whole decimal number with an optional sign that fits 64 bits.
    std::optional<std::int64_t> integer(std::string_view key) const;

    // A finite decimal number with an optional sign.
    std::optional<double> number(std::string_view key) const;

    static std::optional<bool> parseBoolean(std::string_view text);
    static std::optional<std::int64_t> parseInteger(std::string_view text);
    static std::optional<double> parseNumber(std::string_view text);

private:
    void parse(const std::vector<std::string>& entries);

    // A present key without a value is a bare trailing switch.
    std::map<std::string, std::optional<std::string>, std::less<>> values_;
};

} // namespace kestrova
