/*
 * Derives the tray's dimming and tooltip from the status alone.
 */
#include "host/app/shell/TrayLook.h"

#include "core/platform/Brand.h"
#include "host/app/DisplaySafe.h"
#include "host/app/QtText.h"

namespace kestrova {

TrayLook TrayLook::of(const HostStatus& status) {
    TrayLook look;
    look.dimmed = !status.viewer.has_value();
    const QString brand = qtText(Brand::name);
    // Paused is tested before the viewer: a paused host with a viewer connected shows the paused
    // text, yet its icon is not dimmed.
    if (status.paused) {
        look.toolTip = brand + QStringLiteral(": streaming paused");
    } else if (status.viewer) {
        look.toolTip =
            brand + QStringLiteral(": showing this Mac on ") + displaySafe(*status.viewer, nameLimit);
    } else {
        look.toolTip = brand + QStringLiteral(": waiting for an iMac");
    }
    return look;
}

} // namespace kestrova
