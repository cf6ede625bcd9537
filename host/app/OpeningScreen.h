#pragma once

#include <QPoint>
#include <QRect>
#include <cstddef>
#include <optional>
#include <vector>

class QScreen;

namespace kestrova {

// The screen a window of ours opens on where nothing else places it (the settings window, and the status
// panel's window where no tray holds it): the screen that shows the display the host counts as the
// user's main one, else the screen under the pointer, else Qt's primary screen. Qt's primary screen alone
// will not do: without a primary output it is the first monitor the server lists, and the server lists a
// monitor set by a client before every output's, so a virtual display of ours that is a bare monitor (no
// spare output) would take our windows onto an area the pointer cannot reach.
namespace OpeningScreen {

// Among screens (their areas in Qt's order, primary at `primary`): the first that holds the main
// display's top-left corner (Qt keeps each screen's origin when it scales, so corners match where sizes
// may not), else the first under the pointer, else the primary one. Nothing without screens.
std::optional<std::size_t> pick(const std::vector<QRect>& screens, std::optional<QRect> mainDisplay,
                                QPoint pointer, std::size_t primary);

// The same among Qt's screens now; nothing without any.
QScreen* find(std::optional<QRect> mainDisplay, QPoint pointer);

} // namespace OpeningScreen

} // namespace kestrova
