#pragma once

#include "host/app/shell/TrayItem.h"

#include <memory>

namespace kestrova::test {

// A tray item whose tray the test brings up or leaves missing; it keeps what it was told to show.
class FakeTrayItem final : public TrayItem {
public:
    bool trayAvailable() const override { return *available; }
    void show() override { shown = true; }
    bool isShown() const override { return shown; }
    void setDimmed(bool on) override { dimmed = on; }
    void setToolTip(const QString& text) override { toolTip = text; }
    std::optional<QRect> geometry() const override { return QRect(100, 0, 24, 24); }

    // Shared with the test, which keeps it after the delegate took the item.
    std::shared_ptr<bool> available = std::make_shared<bool>(true);
    bool shown = false;
    bool dimmed = false;
    QString toolTip;
};

} // namespace kestrova::test
