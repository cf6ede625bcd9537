/*
 * Reads an app folder's identifier and build from its JSON file. read() loads the file up to a
 * size limit, parse() takes each field on its own, and parseBuild() handles a build written as
 * text. A missing or unusable field stays empty without spoiling the other.
 */
#include "viewer/update/AppInfo.h"

#include "os/settings/BoundedJson.h"

#include <fstream>
#include <iterator>
#include <limits>

namespace kestrova {

std::optional<std::uint32_t> AppInfo::parseBuild(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    // Tested after the sign is removed, so "+" alone is refused like empty text.
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after every digit keeps the 64-bit value from overflowing, however long the
        // text is. "4294967295" passes and "4294967296" is refused.
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

AppInfo AppInfo::parse(std::string_view json) {
    AppInfo info;
    const auto document = BoundedJson::parse(json);
    if (!document || !document->is_object()) {
        return info;
    }
    if (const auto identifier = document->find("identifier");
        identifier != document->end() && identifier->is_string()) {
        info.identifier = identifier->get<std::string>();
    }
    if (const auto build = document->find("build"); build != document->end()) {
        // Negative and fractional numbers fail is_number_unsigned(), so they leave the build
        // empty.
        if (build->is_string()) {
            info.build = parseBuild(build->get_ref<const std::string&>());
        } else if (build->is_number_unsigned() &&
                   build->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
            info.build = static_cast<std::uint32_t>(build->get<std::uint64_t>());
        }
    }
    return info;
}

AppInfo AppInfo::read(const std::filesystem::path& appFolder) {
    std::ifstream file(appFolder / fileName, std::ios::binary);
    if (!file) {
        return {};
    }
    std::string text;
    char buffer[65536];
    // The last, partly filled read fails but still reports its bytes in gcount(), so the file's
    // tail is not lost.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
        if (text.size() > BoundedJson::maxBytes) {
            return {};
        }
    }
    return parse(text);
}

} // namespace kestrova
