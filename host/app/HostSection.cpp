/*
 * Maps each section to its title and back. The way back compares against title() itself, so each
 * text is written in one place.
 */
#include "host/app/HostSection.h"

namespace kestrova::HostSections {

QString title(HostSection section) {
    switch (section) {
    case HostSection::general:
        return QStringLiteral("General");
    case HostSection::iMacs:
        return QStringLiteral("Your iMacs");
    case HostSection::setup:
        return QStringLiteral("Setup guide");
    case HostSection::advanced:
        return QStringLiteral("Advanced");
    case HostSection::about:
        return QStringLiteral("About");
    }
    return {};
}

// The match is exact, case included: "About" finds its section and "about" finds nothing.
std::optional<HostSection> fromTitle(const QString& text) {
    for (const HostSection section : all) {
        if (title(section) == text) {
            return section;
        }
    }
    return std::nullopt;
}

} // namespace kestrova::HostSections
