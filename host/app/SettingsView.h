#pragma once

#include <QWidget>

class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace kestrova {

class HostModel;

// The settings window's content: the 200-pixel sidebar with the five sections, a hairline, and the
// chosen section under its heading in a scrolling area. Redrawn from the model one main-loop turn after
// each change it announces; refreshes the model each time it comes on screen. The model outlives it.
class SettingsView final : public QWidget {
    Q_OBJECT

public:
    explicit SettingsView(HostModel& model, QWidget* parent = nullptr);

    // Draws the model's current state now.
    void rebuild();

    QScrollArea* scrollArea() const { return scroll_; }

    static constexpr int sidebarWidth = 200;
    static constexpr int minimumWidth = 720;
    static constexpr int minimumHeight = 500;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildSidebar();
    QWidget* buildPage();

    HostModel& model_;
    QHBoxLayout* row_;
    QWidget* sidebar_ = nullptr;
    QScrollArea* scroll_;
    bool rebuildQueued_ = false;
};

} // namespace kestrova
