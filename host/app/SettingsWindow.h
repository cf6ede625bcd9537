#pragma once

#include "host/app/HostSection.h"

#include <QWidget>
#include <functional>

class QScreen;

namespace kestrova {

class HostModel;
class SettingsView;

// The one settings window: made at the first show(), centred then on the opening screen, and kept;
// closing only hides it, so a later show() brings it back where the user left it, at the section asked
// for.
class SettingsWindow final : public QWidget {
    Q_OBJECT

public:
    explicit SettingsWindow(HostModel& model, QWidget* parent = nullptr);

    // Stores the section, refreshes the model and brings the window to the front.
    void show(HostSection section);

    SettingsView* view() const { return view_; }

    // Runs when the window went off screen (closed or hidden).
    std::function<void()> onHidden;
    // The screen the first show() centres the window on (OpeningScreen); the program sets the one that
    // knows the user's main display.
    std::function<QScreen*()> openingScreen;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    HostModel& model_;
    SettingsView* view_;
    bool placed_ = false;
};

} // namespace kestrova
