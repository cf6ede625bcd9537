#pragma once

#include <QElapsedTimer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>

class QScreen;

namespace kestrova {

class HostModel;
class StatusPanelView;

// The host's drop-down panel: a frameless tool window that stays on top, opens under (or above) the tray
// icon. Where it stands is decided once, when it opens: beside the icon, or at the pointer of that
// moment where the tray reports no icon geometry. Later fits to new content keep that anchor and only
// resize and keep it on the screen, so the panel never follows the pointer while the user reaches for it. It
// closes on Escape, when it loses activation and through close(); Ctrl+Q and "Quit" call onQuit. Where no
// compositor runs, a rounded mask stands in for the transparent corners.
//
// Clicking the tray icon while the panel is open takes activation from the panel first, so the panel
// has already closed when the tray reports the click: toggle() ignores a click that arrives within
// reopenGuardMs of a close caused by deactivation from outside, so that click does not bring the panel
// straight back. A close of the panel's own (Escape, "Settings", close()) arms no guard.
// A panel the window manager never activated (it kept the focus elsewhere) stays open until Escape, the
// icon or an action closes it. Main thread only; the model outlives the panel.
class StatusPanel final : public QWidget {
    Q_OBJECT

public:
    // monotonicMs reads the clock the reopen guard uses (a steady millisecond clock unless a test sets one).
    StatusPanel(HostModel& model, bool compositing, std::function<qint64()> monotonicMs = {},
                QWidget* parent = nullptr);

    std::function<void()> onQuit;

    // Shows the panel at the tray icon (screen coordinates), or at the pointer (read now) without one.
    void showAt(std::optional<QRect> icon);
    // The tray icon's click: shows a hidden panel, closes a shown one.
    void toggle(std::optional<QRect> icon);
    // Where the desktop has no tray to open the panel from: from now on the panel is an ordinary window
    // with a frame that stays open when it loses activation, and Escape leaves it open. It is centred on
    // the opening screen the first time; later the user places it. activate false shows it without taking
    // the keyboard from the window that has it.
    void showAsWindow(bool activate = true);
    bool isOrdinaryWindow() const { return ordinaryWindow_; }
    // Sizes the panel to its content and places it at the anchor taken when it opened.
    void fitToContent();

    // Reads the pointer; a test may set its own.
    std::function<QPoint()> pointer;
    // The screen the panel's window first opens on (OpeningScreen); the program sets the one that knows
    // the user's main display.
    std::function<QScreen*()> openingScreen;

    StatusPanelView* view() const { return view_; }

    static constexpr qint64 reopenGuardMs = 400;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void quit();

    StatusPanelView* view_;
    bool compositing_;
    std::function<qint64()> monotonicMs_;
    QElapsedTimer steady_;
    std::optional<QRect> icon_;
    QPoint pointerAtOpen_;
    std::optional<qint64> deactivatedAt_;
    bool activated_ = false;
    bool ordinaryWindow_ = false;
};

} // namespace kestrova
