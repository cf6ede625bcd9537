#pragma once

#include "host/app/PanelContent.h"

#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace kestrova {

class HostModel;

// The status panel's content, 320 pixels wide on its rounded navy card: drawn from panelContent() each
// time the model announces a change (one main-loop turn later, so a click that changed the model
// finishes on the widget it started on). User actions go to the model and its controller; Quit goes to
// onQuit. The model outlives the view.
class StatusPanelView final : public QWidget {
    Q_OBJECT

public:
    explicit StatusPanelView(HostModel& model, QWidget* parent = nullptr);

    // Asks the program to quit ("Quit Kestrova").
    std::function<void()> onQuit;
    // Runs after the content was redrawn for a change, so the window can fit it.
    std::function<void()> onRebuilt;

    // Draws the model's current state now.
    void rebuild();
    const PanelContent& content() const { return content_; }

    static constexpr int panelWidth = 320;
    static constexpr int padding = 16;
    static constexpr int spacing = 12;
    static constexpr double cornerRadius = 14;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* build(QWidget* parent);

    HostModel& model_;
    PanelContent content_;
    QVBoxLayout* outer_;
    QWidget* body_ = nullptr;
    bool rebuildQueued_ = false;
};

} // namespace kestrova
