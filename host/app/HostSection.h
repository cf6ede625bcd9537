#pragma once

#include <QString>
#include <array>
#include <optional>

namespace kestrova {

// The sections of the settings window; a section's title is also its identity.
enum class HostSection { general, iMacs, setup, advanced, about };

namespace HostSections {

// Every section, in the order the sidebar lists them.
inline constexpr std::array<HostSection, 5> all = {
    HostSection::general, HostSection::iMacs, HostSection::setup, HostSection::advanced, HostSection::about};

QString title(HostSection section);
// The section with this title; nothing for any other text.
std::optional<HostSection> fromTitle(const QString& title);

} // namespace HostSections

} // namespace kestrova
