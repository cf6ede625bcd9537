/*
 * Computes the panel's rectangle from an anchor, the icon or a one-pixel square at the pointer,
 * then clamps each axis.
 */
#include "host/app/PanelFrame.h"

#include <algorithm>

namespace kestrova {

QRect panelFrame(QSize size, std::optional<QRect> icon, QPoint pointer, QRect available) {
    const QRect anchor = icon.value_or(QRect(pointer, QSize(1, 1)));
    const int width = size.width();
    const int height = size.height();

    // An icon at left 1000, 24 wide, with a 320-wide panel gives 1000 + 12 - 160 = 852.
    int x = anchor.left() + anchor.width() / 2 - width / 2;
    x = std::max(x, available.left() + panelScreenMargin);
    // QRect::right() is one less than left() + width(), hence the sum.
    x = std::min(x, available.left() + available.width() - width - panelScreenMargin);

    const bool trayAtBottom = anchor.top() + anchor.height() / 2 > available.top() + available.height() / 2;
    int y =
        trayAtBottom ? anchor.top() - panelIconGap - height : anchor.top() + anchor.height() + panelIconGap;
    y = std::max(y, available.top() + panelScreenMargin);
    y = std::min(y, available.top() + available.height() - height - panelScreenMargin);
    return {x, y, width, height};
}

} // namespace kestrova
