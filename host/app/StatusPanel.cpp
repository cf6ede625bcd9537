#include "host/app/StatusPanel.h"

#include "core/platform/Brand.h"
#include "host/app/OpeningScreen.h"
#include "host/app/Palette.h"
#include "host/app/PanelFrame.h"
#include "host/app/QtText.h"
#include "host/app/StatusPanelView.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QVBoxLayout>

namespace kestrova {

StatusPanel::StatusPanel(HostModel& model, bool compositing, std::function<qint64()> monotonicMs,
                         QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      view_(new StatusPanelView(model, this)), compositing_(compositing),
      monotonicMs_(std::move(monotonicMs)) {
    steady_.start();
    if (!monotonicMs_) {
        monotonicMs_ = [this] { return steady_.elapsed(); };
    }
    setAttribute(Qt::WA_TranslucentBackground, compositing_);
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    // Named for the window list and for anyone looking for it, though it has no title bar.
    setWindowTitle(qtText(Brand::hostApp));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);

    view_->onQuit = [this] { quit(); };
    view_->onRebuilt = [this] { fitToContent(); };
    pointer = [] { return QCursor::pos(); };
    openingScreen = [this] { return OpeningScreen::find(std::nullopt, pointer()); };
    pointerAtOpen_ = pointer();
    fitToContent();
}

void StatusPanel::showAt(std::optional<QRect> icon) {
    icon_ = icon;
    pointerAtOpen_ = pointer();
    deactivatedAt_.reset();
    activated_ = false;
    // A hidden view skipped the model's changes; it catches up before the panel is sized.
    view_->refresh();
    fitToContent();
    show();
    raise();
    activateWindow();
}

void StatusPanel::toggle(std::optional<QRect> icon) {
    if (isVisible()) {
        close();
        return;
    }
    if (deactivatedAt_ && monotonicMs_() - *deactivatedAt_ < reopenGuardMs) {
        deactivatedAt_.reset();
        return;
    }
    showAt(icon);
}

void StatusPanel::showAsWindow(bool activate) {
    if (!ordinaryWindow_) {
        ordinaryWindow_ = true;
        hide();
        setWindowFlags(Qt::Window);
        setAttribute(Qt::WA_TranslucentBackground, false);
        // The card's rounded corners sit on the brand's navy rather than on whatever the window held.
        QPalette colours = palette();
        colours.setColor(QPalette::Window, Palette::navy());
        setPalette(colours);
        setAutoFillBackground(true);
        setWindowTitle(qtText(Brand::hostApp));
        clearMask();
        setFixedSize(StatusPanelView::panelWidth, view_->height());
        if (const QScreen* screen = openingScreen ? openingScreen() : nullptr) {
            QRect frame = geometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    if (!isVisible()) {
        view_->refresh();
    }
    setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    show();
    if (activate) {
        raise();
        activateWindow();
    }
}

void StatusPanel::fitToContent() {
    const QSize size(StatusPanelView::panelWidth, view_->height());
    if (ordinaryWindow_) {
        // The user places an ordinary window. Its size is the content's, given as the window's size hints
        // too, so a window manager that has not yet taken a resize made just after mapping keeps no stale
        // height.
        setFixedSize(size);
        return;
    }
    resize(size);
    const QPoint probe = icon_ ? icon_->center() : pointerAtOpen_;
    const QScreen* screen = QGuiApplication::screenAt(probe);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect available =
        screen != nullptr ? screen->availableGeometry() : icon_.value_or(QRect(pointerAtOpen_, size));
    setGeometry(panelFrame(size, icon_, pointerAtOpen_, available));
}

bool StatusPanel::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) {
        activated_ = true;
    }
    // Only a panel that had the activation closes when it goes: a window manager that keeps the focus
    // where it was (with our settings window, say) must not make the panel vanish as it opens. Our own
    // close() or hide() takes the activation too, and Qt reports that while the panel still counts as
    // visible: that is no click on the icon, so it must not arm the reopen guard, or the user's next
    // click on the icon (straight after "Settings", say) would be swallowed.
    if (event->type() == QEvent::WindowDeactivate && isVisible() && !isHidden() && !ordinaryWindow_ &&
        activated_) {
        deactivatedAt_ = monotonicMs_();
        close();
    }
    return QWidget::event(event);
}

void StatusPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && !ordinaryWindow_) {
        close();
        return;
    }
    // Keys the focused control leaves alone reach the panel, whichever control has the focus.
    if (event->key() == Qt::Key_Q && event->modifiers() == Qt::ControlModifier) {
        quit();
        return;
    }
    QWidget::keyPressEvent(event);
}

void StatusPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (ordinaryWindow_) {
        clearMask();
    } else if (!compositing_) {
        // Without a compositor the window cannot be see-through: cut its corners instead.
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), StatusPanelView::cornerRadius, StatusPanelView::cornerRadius);
        setMask(QRegion(shape.toFillPolygon().toPolygon()));
    } else {
        clearMask();
    }
}

void StatusPanel::quit() {
    if (onQuit) {
        onQuit();
    }
}

} // namespace kestrova
