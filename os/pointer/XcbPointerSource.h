#pragma once

#include "os/pointer/PointerSource.h"
#include "os/x11/XcbConnection.h"

#include <optional>
#include <string>

namespace kestrova {

// The pointer of an X server: its position from QueryPointer, its picture from XFixes, the displays'
// bounds from RandR. Uses a connection of its own, from one thread.
class XcbPointerSource final : public PointerSource {
public:
    // An empty display name means $DISPLAY. A server that cannot be reached now is tried again on use.
    explicit XcbPointerSource(std::string displayName);

    std::optional<Rect> displayBounds(std::uint32_t displayID) override;
    std::optional<Point> location() override;
    std::optional<PointerImage> currentImage() override;
    std::optional<std::vector<std::uint8_t>> draw(const PointerImage& image, int width, int height) override;

private:
    // The connection, opened again when the old one broke; nothing while the server cannot be reached.
    XcbConnection* connection();

    const std::string displayName_;
    std::optional<XcbConnection> connection_;
};

} // namespace kestrova
