#pragma once

#include "core/platform/Brand.h"

#include <cstdint>
#include <filesystem>
#include <string>

// What the updater tells the user. Where the original texts name a macOS facility (the Applications
// folder), they say what is true here instead.
namespace kestrova::UpdateTexts {

inline std::string notInAppFolder() {
    return "Move " + std::string(Brand::viewerApp) + " into an app folder (" + std::string(Brand::viewerApp) +
           ".app) to enable automatic updates";
}

inline std::string noPermission(const std::filesystem::path& app) {
    return "No permission to replace " + app.string();
}

inline std::string failed(const std::string& description) {
    return "Update failed: " + description;
}

inline std::string cannotUnpack() {
    return "Couldn't unpack the update";
}

inline std::string notThisBuild(std::uint32_t build) {
    return "The update isn't " + std::string(Brand::viewerApp) + " build " + std::to_string(build);
}

inline std::string notSigned() {
    return "The update isn't signed by " + std::string(Brand::name) + "'s developer";
}

} // namespace kestrova::UpdateTexts
