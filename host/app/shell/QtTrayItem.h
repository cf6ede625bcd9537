#pragma once

#include "host/app/shell/TrayItem.h"

#include <QIcon>
#include <QSystemTrayIcon>
#include <memory>

namespace kestrova {

// The tray item on QSystemTrayIcon (the StatusNotifierItem or XEmbed tray): our brand mark, drawn at
// reduced strength while no viewer is connected. A left click and the context click both toggle the
// panel, so there is no separate menu.
class QtTrayItem final : public TrayItem {
public:
    QtTrayItem();
    ~QtTrayItem() override;
    QtTrayItem(const QtTrayItem&) = delete;
    QtTrayItem& operator=(const QtTrayItem&) = delete;

    bool trayAvailable() const override;
    void show() override;
    bool isShown() const override;
    void setDimmed(bool dimmed) override;
    void setToolTip(const QString& text) override;
    std::optional<QRect> geometry() const override;
    // The tooltip as handed to the tray.
    QString toolTip() const;

    // Whether a tray activation of this kind toggles the panel.
    static bool toggles(QSystemTrayIcon::ActivationReason reason);
    // The icon, full or dimmed.
    static QIcon icon(bool dimmed);
    // The tooltip handed to the tray for a plain text. A StatusNotifierItem host shows it as plain text
    // already; Qt's own tray tooltip (the XEmbed tray) takes text that looks like markup as markup, so
    // there it is escaped.
    static QString toolTipFor(const QString& text, bool statusNotifier);
    // Whether Qt puts the item in a StatusNotifierItem host: one is registered on the session bus.
    static bool statusNotifierHostPresent();

private:
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::optional<bool> dimmed_;
    bool statusNotifier_;
};

} // namespace kestrova
