#pragma once

#include <QMainWindow>

namespace kestrova {

class RendererWidget;
class StatusView;
class StatsOverlay;

// The viewer's one window: the picture fills it, the status page covers it while no picture streams,
// and the statistics overlay sits 28 pixels inside its top trailing corner. Closing it quits. Main thread.
class ViewerWindow final : public QMainWindow {
public:
    static constexpr int overlayInset = 28;

    // Takes the three views as its own.
    ViewerWindow(RendererWidget* renderer, StatusView* status, StatsOverlay* overlay);

    RendererWidget* renderer() const { return renderer_; }
    StatusView* status() const { return status_; }
    StatsOverlay* overlay() const { return overlay_; }

    // Places the overlay again after its text changed, and has the renderer draw it as it is now.
    void placeOverlay();

protected:
    // The content area's size follows the window's layout; its views follow the content area.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layOut();
    // The overlay over the picture as the widget paints itself, or none while it is hidden.
    void showOverlay();

    QWidget* content_;
    RendererWidget* renderer_;
    StatusView* status_;
    StatsOverlay* overlay_;
};

} // namespace kestrova
