/*
 * Finds the monitor behind a Qt screen by its rectangle in the X server's own pixels. Another
 * platform than xcb, or a connection that does not open, gives nothing before the geometry is
 * read.
 */
#include "viewer/renderer/ScreenMonitor.h"

#include "os/x11/XcbConnection.h"

#include <QGuiApplication>
#include <cmath>

namespace kestrova::ScreenMonitor {

std::optional<MonitorModes> of(const QScreen& screen) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        return std::nullopt;
    }
    const auto connection = XcbConnection::open({});
    if (!connection) {
        return std::nullopt;
    }
    // Qt gives the screen in device-independent pixels; the server's monitors are in its own.
    const QRect area = screen.geometry();
    const double ratio = screen.devicePixelRatio();
    // Rounds to the nearest whole pixel: at ratio 1.25 a width of 1537 is 1921.25 and becomes
    // 1921.
    const auto scaled = [ratio](int value) { return static_cast<int>(std::lround(value * ratio)); };
    return MonitorModes::read(*connection, MonitorModes::Area{scaled(area.x()), scaled(area.y()),
                                                              scaled(area.width()), scaled(area.height())});
}

} // namespace kestrova::ScreenMonitor
