#include "host/app/shell/QtTrayItem.h"

#include "host/app/Icons.h"
#include "host/app/Palette.h"
#include "host/app/ToolTipText.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QPainter>
#include <array>

namespace kestrova {

namespace {

// Trays ask for 16 to 48 pixels; the larger ones serve scaled screens.
constexpr std::array<int, 4> iconSizes{16, 22, 32, 48};
// The mark's strength while no viewer is connected: dimmer, and still clear on a light or a dark panel.
constexpr double dimmedOpacity = 0.6;

// The cream mark inside a dark outline, so that it reads on light panels as well as dark ones whatever
// the panel's colours; the whole is dimmed as one picture, so the outline never shows through the mark.
QPixmap markPicture(int size, bool dimmed) {
    QPixmap whole(size, size);
    whole.fill(Qt::transparent);
    {
        QPainter painter(&whole);
        const QSizeF inner(size - 2, size - 2);
        const QPixmap outline = Icons::tinted(Icon::mark, Palette::navy(), inner, 1.0);
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                if (dx != 0 || dy != 0) {
                    painter.drawPixmap(QPointF(1 + dx, 1 + dy), outline);
                }
            }
        }
        painter.drawPixmap(QPointF(1, 1), Icons::tinted(Icon::mark, Palette::cream(), inner, 1.0));
    }
    if (!dimmed) {
        return whole;
    }
    QPixmap faded(size, size);
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setOpacity(dimmedOpacity);
    painter.drawPixmap(0, 0, whole);
    return faded;
}

} // namespace

QtTrayItem::QtTrayItem()
    : tray_(std::make_unique<QSystemTrayIcon>()), statusNotifier_(statusNotifierHostPresent()) {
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
    QIcon made;
    for (const int size : iconSizes) {
        made.addPixmap(markPicture(size, dimmed));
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

QString QtTrayItem::toolTipFor(const QString& text, bool statusNotifier) {
    return statusNotifier ? text : plainToolTip(text);
}

bool QtTrayItem::statusNotifierHostPresent() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() != nullptr &&
           bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
}

void QtTrayItem::setToolTip(const QString& text) {
    // The text holds the viewer's name: it must never be taken as markup.
    const QString shown = toolTipFor(text, statusNotifier_);
    if (tray_->toolTip() != shown) {
        tray_->setToolTip(shown);
    }
}

QString QtTrayItem::toolTip() const {
    return tray_->toolTip();
}

std::optional<QRect> QtTrayItem::geometry() const {
    const QRect area = tray_->geometry();
    return area.isValid() && !area.isEmpty() ? std::optional(area) : std::nullopt;
}

} // namespace kestrova
