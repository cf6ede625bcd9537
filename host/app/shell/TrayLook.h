#pragma once

#include "host/session/HostStatus.h"

#include <QString>

namespace kestrova {

// How the tray item shows a status: dimmed while no viewer is connected, and its tooltip.
struct TrayLook {
    bool dimmed = true;
    QString toolTip;

    // Peer names are made safe and cut to this many characters.
    static constexpr int nameLimit = 64;

    static TrayLook of(const HostStatus& status);

    bool operator==(const TrayLook&) const = default;
};

} // namespace kestrova
