#pragma once

#include "host/app/HostSection.h"
#include "host/session/HostStatus.h"

#include <QImage>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// Draws the status panel and the settings window with fixed sample data at twice their size into PNG
// files, for looking at the interface without a host running. Needs the application object; main
// thread only. Runs on any Qt platform, the offscreen one included, since every window is drawn by Qt
// itself rather than photographed from the screen.
namespace InterfaceRenderer {

struct Shot {
    std::string_view name;
    bool mirroring = false;
    // Absent: the status panel.
    std::optional<HostSection> section;
};

inline constexpr std::array<Shot, 5> shots{{
    {"panel-extended", false, std::nullopt},
    {"panel-mirroring", true, std::nullopt},
    {"settings-extended", false, HostSection::general},
    {"settings-mirroring", true, HostSection::general},
    {"settings-imacs", false, HostSection::iMacs},
}};

// The settings window's size in logical pixels.
inline constexpr int settingsWidth = 780;
inline constexpr int settingsHeight = 560;

// The sample status of a shot.
HostStatus sampleStatus(bool mirroring);

// One shot drawn at 2×; throws with the text to print when it cannot be.
QImage render(const Shot& shot);

// Creates the folder with its parents, writes every shot in order as "<name>.png" (each written whole
// or not at all), printing "Saved <path>" for each. Returns the exit status: 0, or 1 after printing
// "Could not render the interface: <why>" at the first failure (files already written stay).
int run(const std::filesystem::path& folder);

} // namespace InterfaceRenderer

} // namespace kestrova
