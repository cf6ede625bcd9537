#include "host/session/ViewerUpdate.h"

#include "core/messages/ByteWriter.h"
#include "core/messages/Vessa.h"
#include "core/platform/Brand.h"
#include "core/platform/Log.h"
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
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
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

bool ViewerUpdate::isWantedBy(const Hello& hello) const {
    return hello.features.contains(ViewerFeatures::selfUpdate) && hello.viewerBuild < build;
}

std::optional<std::vector<std::uint8_t>> ViewerUpdate::offerFor(const Hello& hello,
                                                                std::string_view name) const {
    if (!isWantedBy(hello)) {
        return std::nullopt;
    }
    const std::size_t size = zip.size();
    const std::string kilobytes = std::to_string(size / 1024);
    if (size + 4 > static_cast<std::size_t>(Vessa::maxUpdateSize)) {
        Log::line("Not sending the " + std::string(Brand::viewerApp) + " update: at " + kilobytes +
                  " KB, viewers won't take it");
        return std::nullopt;
    }
    Log::line("Sending " + Log::peerText(name) + " the " + std::string(Brand::viewerApp) + " update: build " +
              std::to_string(build) + ", " + kilobytes + " KB");
    ByteWriter writer(Vessa::headerSize + 4 + size);
    writer.header(MessageType::update, size + 4);
    writer.u32(build);
    writer.bytes(zip);
    return std::move(writer.data);
}

} // namespace kestrova
