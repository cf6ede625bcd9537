/*
 * Loads the viewer package shipped with the host, pairing the raw zip bytes with the build number
 * from Info.json. The overload without arguments finds the app folder and passes it to the other,
 * which reads both files with readWhole and converts the build text with parseBuild. The zip is
 * not opened here, so its build must match what Info.json says.
 */
#include "host/session/ViewerUpdate.h"

#include "core/platform/Brand.h"
#include "os/settings/BoundedJson.h"
#include "os/standard/Standard.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

namespace kestrova {

namespace {

std::optional<std::vector<std::uint8_t>> readWhole(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload gives false for a missing path instead of throwing, and folders are
    // turned away before the open.
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    // The extra parentheses keep this from being parsed as a function declaration. An empty file
    // gives an empty vector, not nullopt.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace

std::optional<ViewerUpdate> ViewerUpdate::bundled() {
    return bundled(Standard::selfStaticCode());
}

std::optional<ViewerUpdate> ViewerUpdate::bundled(const std::optional<std::filesystem::path>& appFolder) {
    if (!appFolder) {
        return std::nullopt;
    }
    auto zip = readWhole(*appFolder / "resources" / (std::string(Brand::viewerApp) + ".zip"));
    if (!zip) {
        return std::nullopt;
    }
    const auto info = readWhole(*appFolder / "Info.json");
    if (!info) {
        return std::nullopt;
    }
    const auto parsed =
        BoundedJson::parse(std::string_view(reinterpret_cast<const char*>(info->data()), info->size()));
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    const nlohmann::json& document = *parsed;
    const auto entry = document.find("VessaViewerBuild");
    if (entry == document.end() || !entry->is_string()) {
        return std::nullopt;
    }
    const auto build = parseBuild(entry->get_ref<const std::string&>());
    if (!build) {
        return std::nullopt;
    }
    return ViewerUpdate{*build, std::move(*zip)};
}

// "+42" gives 42, "007" gives 7 and "-0" gives 0, while "-7" and a lone "+" give nothing.
std::optional<std::uint32_t> ViewerUpdate::parseBuild(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so value is at most 2^32-1 before the next step and the 64-bit
        // arithmetic cannot wrap. "4294967296" is refused at its last digit.
        if (value > 0xFFFFFFFFULL) {
            return std::nullopt;
        }
    }
    // An unsigned number takes a minus sign only on zero.
    if (negative && value != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace kestrova
