#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrova {

// The viewer build the host carries in its app folder, pushed to viewers that are older.
struct ViewerUpdate {
    std::uint32_t build = 0;
    std::vector<std::uint8_t> zip;

    // From the running program's app folder: "resources/Kestrova Viewer.zip" and the build under
    // "VessaViewerBuild" in Info.json. Absent on any failure, silently.
    static std::optional<ViewerUpdate> bundled();
    static std::optional<ViewerUpdate> bundled(const std::optional<std::filesystem::path>& appFolder);

    // A build number as written in Info.json: decimal digits with an optional sign, within 0...2^32-1.
    static std::optional<std::uint32_t> parseBuild(std::string_view text);

    friend bool operator==(const ViewerUpdate&, const ViewerUpdate&) = default;
};

} // namespace kestrova
