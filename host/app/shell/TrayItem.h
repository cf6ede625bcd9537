#pragma once

#include <QRect>
#include <QString>
#include <functional>
#include <optional>

namespace kestrova {

// The host's item in the desktop's system tray. Main thread only.
class TrayItem {
public:
    virtual ~TrayItem() = default;

    // A click that should open or close the status panel.
    std::function<void()> onToggle;

    // Whether the desktop offers a system tray now.
    virtual bool trayAvailable() const = 0;
    virtual void show() = 0;
    virtual bool isShown() const = 0;
    // The icon is made once; only whether it is dimmed changes.
    virtual void setDimmed(bool dimmed) = 0;
    virtual void setToolTip(const QString& text) = 0;
    // Where the item is on screen, when the tray says.
    virtual std::optional<QRect> geometry() const = 0;
};

} // namespace kestrova
