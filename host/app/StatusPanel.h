#pragma once

#include <QElapsedTimer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>

namespace kestrova {

class HostModel;
class StatusPanelView;

// The host's drop-down panel: a frameless tool window that stays on top, opens under (or above) the tray
// icon and fits its content after every model change. It closes on Escape, when it loses activation and
// through close(); Ctrl+Q and "Quit" call onQuit. Where no compositor runs, a rounded mask stands in for
// the transparent corners.
//
// Clicking the tray icon while the panel is open takes activation from the panel first, so the panel
// has already closed when the tray reports the click: toggle() ignores a click that arrives within
// reopenGuardMs of a close caused by deactivation, so that click does not bring the panel straight back.
// Main thread only; the model outlives the panel.
class StatusPanel final : public QWidget {
    Q_OBJECT

public:
    // monotonicMs reads the clock the reopen guard uses (a steady millisecond clock unless a test sets one).
    StatusPanel(HostModel& model, bool compositing, std::function<qint64()> monotonicMs = {},
                QWidget* parent = nullptr);

    std::function<void()> onQuit;

    // Shows the panel at the tray icon (screen coordinates), or at the pointer without one.
    void showAt(std::optional<QRect> icon);
    // The tray icon's click: shows a hidden panel, closes a shown one.
    void toggle(std::optional<QRect> icon);
    // Where the desktop has no tray to open the panel from: from now on the panel is an ordinary window
    // with a frame that stays open when it loses activation.
    void showAsWindow();
    bool isOrdinaryWindow() const { return ordinaryWindow_; }
    // Sizes the panel to its content and places it at the last anchor.
    void fitToContent();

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
    std::optional<qint64> deactivatedAt_;
    bool ordinaryWindow_ = false;
};

} // namespace kestrova
