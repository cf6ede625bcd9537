/*
 * Puts the settings view in a top-level window, centres it once, and reports through onHidden when
 * it goes away.
 */
#include "host/app/SettingsWindow.h"

#include "core/platform/Brand.h"
#include "host/app/HostModel.h"
#include "host/app/OpeningScreen.h"
#include "host/app/QtText.h"
#include "host/app/SettingsView.h"

#include <QCursor>
#include <QScreen>
#include <QVBoxLayout>

namespace kestrova {

SettingsWindow::SettingsWindow(HostModel& model, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model), view_(new SettingsView(model, this)) {
    setWindowTitle(qtText(Brand::name) + QStringLiteral(" Settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    resize(780, 560);
    openingScreen = [] { return OpeningScreen::find(std::nullopt, QCursor::pos()); };
}

void SettingsWindow::show(HostSection section) {
    // Both model calls come before the window appears; a change they raise while it is hidden
    // marks the view stale, and its show event catches up.
    model_.setSection(section);
    model_.refresh();
    if (!placed_) {
        // Set even when no screen is found, so centring is tried only once and never overrides
        // where the user moved the window.
        placed_ = true;
        if (const QScreen* screen = openingScreen ? openingScreen() : nullptr) {
            QRect frame = geometry();
            frame.moveCenter(screen->availableGeometry().center());
            setGeometry(frame);
        }
    }
    // show(HostSection) hides the base class's show(), so the call has to name QWidget.
    QWidget::show();
    raise();
    activateWindow();
}

void SettingsWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A window minimised by the user is still there; only one that went away is reported.
    if (onHidden && !isMinimized()) {
        onHidden();
    }
}

} // namespace kestrova
