#pragma once

#include "host/app/SidebarContent.h"

#include <QAbstractButton>

namespace kestrova {

// One section in the settings sidebar: its icon, its title and, for the setup guide while something is
// missing, a caution dot, on a steel rounded rectangle when selected. The whole padded rectangle takes
// clicks.
class SidebarButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit SidebarButton(SidebarRow row, QWidget* parent = nullptr);

    const SidebarRow& row() const { return row_; }
    // Shows a new state of the same section (selection, caution dot) without remaking the button.
    void setRow(SidebarRow row);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SidebarRow row_;
};

} // namespace kestrova
