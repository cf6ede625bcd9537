#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

namespace kestrova {

// Where the status panel of a given size opens, in screen coordinates (y grows downwards): centred under
// the tray icon, 6 pixels below it, or 6 pixels above it when the icon sits in the lower half of the
// screen (a bottom panel); without icon geometry (some trays do not report it) at the pointer instead.
// It keeps 8 pixels inside the available area: the left edge first, then the right edge, which wins
// when the panel is wider than the area; likewise the top, then the bottom.
QRect panelFrame(QSize size, std::optional<QRect> icon, QPoint pointer, QRect available);

inline constexpr int panelIconGap = 6;
inline constexpr int panelScreenMargin = 8;

} // namespace kestrova
