#pragma once

#include "host/app/HostSection.h"

#include <QWidget>
#include <optional>
#include <vector>

class QLabel;
class QScrollArea;

namespace kestrova {

class HostModel;
class SectionView;
class SidebarButton;

// The settings window's content: the 200-pixel sidebar with the five sections, a hairline, and the
// chosen section under its heading in a scrolling area. The sidebar and the page are made once; a change
// of the model (one main-loop turn later) is shown in place, and only choosing another section makes
// that section, which then opens at its top. While the view is hidden a change only marks it stale; it
// refreshes the model each time it comes on screen. The model outlives it.
class SettingsView final : public QWidget {
    Q_OBJECT

public:
    explicit SettingsView(HostModel& model, QWidget* parent = nullptr);

    // Reads the model and shows its state now, shown or not.
    void refresh();

    QScrollArea* scrollArea() const { return scroll_; }
    SectionView* section() const { return section_; }
    bool stale() const { return stale_; }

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
    std::vector<SidebarButton*> sidebarButtons_;
    QScrollArea* scroll_;
    QLabel* title_ = nullptr;
    SectionView* section_ = nullptr;
    std::optional<HostSection> shownSection_;
    bool stale_ = false;
    bool updateQueued_ = false;
};

} // namespace kestrova
