#pragma once

#include "os/display/MonitorModes.h"

#include <QScreen>
#include <optional>

namespace kestrova::ScreenMonitor {

// The RandR monitor that shows a Qt screen, read on a connection of our own: its modes, millimetres and
// head. The head, not the screen's place in Qt's list (which puts the primary first), names the
// screen's _ICC_PROFILE(_n) property. Nothing off X11, or when the server has no such monitor.
std::optional<MonitorModes> of(const QScreen& screen);

} // namespace kestrova::ScreenMonitor
