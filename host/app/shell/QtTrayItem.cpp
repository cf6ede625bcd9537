#include "host/app/shell/QtTrayItem.h"

#include "host/app/Icons.h"
#include "host/app/Palette.h"

#include <array>

namespace kestrova {

namespace {

// Trays ask for 16 to 48 pixels; the larger ones serve scaled screens.
constexpr std::array<int, 4> iconSizes{16, 22, 32, 48};
// The mark's strength while no viewer is connected.
constexpr double dimmedOpacity = 0.45;

} // namespace

QtTrayItem::QtTrayItem() : tray_(std::make_unique<QSystemTrayIcon>()) {
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (toggles(reason) && onToggle) {
                             onToggle();
                         }
                     });
}

QtTrayItem::~QtTrayItem() = default;

bool QtTrayItem::toggles(QSystemTrayIcon::ActivationReason reason) {
    return reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context;
}

QIcon QtTrayItem::icon(bool dimmed) {
    const QColor colour = dimmed ? Palette::withOpacity(Palette::cream(), dimmedOpacity) : Palette::cream();
    QIcon made;
    for (const int size : iconSizes) {
        made.addPixmap(Icons::tinted(Icon::mark, colour, QSizeF(size, size), 1.0));
    }
    return made;
}

bool QtTrayItem::trayAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtTrayItem::show() {
    tray_->show();
}

bool QtTrayItem::isShown() const {
    return tray_->isVisible();
}

void QtTrayItem::setDimmed(bool dimmed) {
    if (dimmed_ == dimmed) {
        return;
    }
    dimmed_ = dimmed;
    tray_->setIcon(icon(dimmed));
}

void QtTrayItem::setToolTip(const QString& text) {
    tray_->setToolTip(text);
}

std::optional<QRect> QtTrayItem::geometry() const {
    const QRect area = tray_->geometry();
    return area.isValid() && !area.isEmpty() ? std::optional(area) : std::nullopt;
}

} // namespace kestrova
