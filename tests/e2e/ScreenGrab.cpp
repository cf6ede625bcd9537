/*
 * Reads pixels and monitor areas from an X server so a test can check what is really on screen.
 * Each call opens its own connection and keeps no state for the next, and a failed step gives
 * nothing, not a partial result.
 */
#include "tests/e2e/ScreenGrab.h"

#include "os/display/XcbRandrSnapshot.h"
#include "os/x11/XcbConnection.h"
#include "os/x11/XcbReply.h"

#include <algorithm>
#include <cstring>

namespace kestrova::test::ScreenGrab {

std::optional<TestPicture> read(const std::string& display, int x, int y, int width, int height) {
    auto connection = XcbConnection::open(display);
    if (!connection) {
        return std::nullopt;
    }
    xcb_connection_t* c = connection->get();
    // `width` must be above zero, as it divides the band size below. At 1920 wide a row takes 7680
    // bytes, so a band has 136 rows and a height of 1080 takes eight requests.
    TestPicture picture(width, height);
    // In bands, so no reply comes near the server's request size limit.
    const int rowsPerRequest = std::max(1, (1 << 20) / (width * 4));
    for (int row = 0; row < height; row += rowsPerRequest) {
        const int rows = std::min(rowsPerRequest, height - row);
        XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection->root(), static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y + row), static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(rows), ~0U),
            nullptr));
        // The copy below reads four bytes a pixel, so a shorter reply would be read past its end.
        // One bad band discards the whole picture.
        if (!reply || reply->depth != 24 || xcb_get_image_data_length(reply.get()) < width * rows * 4) {
            return std::nullopt;
        }
        const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(reply.get()));
        for (int r = 0; r < rows; ++r) {
            for (int col = 0; col < width; ++col) {
                picture.at(col, row + r) = data[static_cast<std::size_t>(r) * width + col] | 0xFF000000U;
            }
        }
    }
    return picture;
}

std::optional<Rect> monitorBeside(const std::string& display, int width, int height) {
    auto connection = XcbConnection::open(display);
    if (!connection) {
        return std::nullopt;
    }
    const auto snapshot = XcbRandrSnapshot::read(*connection, XCB_ATOM_NONE);
    if (!snapshot) {
        return std::nullopt;
    }
    for (const auto& monitor : snapshot->monitors) {
        // A monitor at 0,0 is passed over even if its size fits; one at 1920,0 qualifies.
        if ((monitor.area.x != 0 || monitor.area.y != 0) && monitor.area.width == width &&
            monitor.area.height == height) {
            return monitor.area;
        }
    }
    return std::nullopt;
}

} // namespace kestrova::test::ScreenGrab
