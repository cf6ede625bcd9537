/*
 * Paints, reads and sends input on an X display's root window over one connection. connect() opens
 * it and creates the graphics context that fill() and put() share. xcb merely queues requests, so
 * the methods that change something end with sync(), which returns after the server has handled
 * them; get() needs no such step, as it waits for its own replies.
 */
#include "tests/support/XClient.h"

#include "os/x11/XcbReply.h"

#include <algorithm>
#include <cstring>
#include <xcb/xtest.h>

namespace kestrova::test {

std::optional<XClient> XClient::connect(const std::string& display) {
    auto connection = XcbConnection::open(display);
    if (!connection) {
        return std::nullopt;
    }
    XClient client(std::move(*connection));
    xcb_connection_t* c = client.connection_.get();
    client.gc_ = xcb_generate_id(c);
    xcb_create_gc(c, client.gc_, client.connection_.root(), 0, nullptr);
    client.sync();
    return client;
}

// The server handles one connection's requests in order, so the reply to this small query shows
// that the earlier ones have been processed. Its content is not used.
void XClient::sync() {
    xcb_connection_t* c = connection_.get();
    XcbReply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void XClient::fill(int x, int y, int width, int height, std::uint32_t rgb) {
    xcb_connection_t* c = connection_.get();
    // The colour is passed as a raw pixel value, which relies on the root window storing pixels as
    // 0xRRGGBB.
    const std::uint32_t values[] = {rgb};
    xcb_change_gc(c, gc_, XCB_GC_FOREGROUND, values);
    const xcb_rectangle_t rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                               static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    xcb_poly_fill_rectangle(c, connection_.root(), gc_, 1, &rect);
    sync();
}

void XClient::put(int x, int y, int width, int height, const std::vector<std::uint32_t>& pixels) {
    xcb_connection_t* c = connection_.get();
    // In bands small enough for any request size limit.
    const int rowsPerRequest = std::max(1, 32768 / width);
    // At a width of 1920 a band is 17 rows, or 130560 bytes, and 1080 rows take 63 full bands and
    // one of 9. width must not be zero, and pixels must hold width * height words.
    for (int row = 0; row < height; row += rowsPerRequest) {
        const int rows = std::min(rowsPerRequest, height - row);
        xcb_put_image(
            c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection_.root(), gc_, static_cast<std::uint16_t>(width),
            static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(x),
            static_cast<std::int16_t>(y + row), 0, connection_.screen()->root_depth,
            static_cast<std::uint32_t>(width * rows * 4),
            reinterpret_cast<const std::uint8_t*>(pixels.data() + static_cast<std::size_t>(row) * width));
    }
    sync();
}

std::optional<std::vector<std::uint32_t>> XClient::get(int x, int y, int width, int height) {
    xcb_connection_t* c = connection_.get();
    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // In bands, as put() does, so that no reply grows past what the server sends at once.
    const int rowsPerRequest = std::max(1, 262144 / width);
    // A band holds up to 262144 pixels, 1 MiB of data: at 1920 x 1080 that is seven bands of 136
    // rows and one of 128.
    for (int row = 0; row < height; row += rowsPerRequest) {
        const int rows = std::min(rowsPerRequest, height - row);
        XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection_.root(), static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y + row), static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(rows), ~0U),
            nullptr));
        const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(rows);
        // A missing reply, as for an area reaching outside the screen, or one with fewer than four
        // bytes a pixel fails the whole read; bands already read are dropped.
        if (!reply || static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < count * 4) {
            return std::nullopt;
        }
        const std::uint8_t* data = xcb_get_image_data(reply.get());
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t pixel = 0;
            std::memcpy(&pixel, data + i * 4, 4);
            // The top byte carries no colour, so it is cleared to let results compare directly
            // with 0xRRGGBB values.
            pixels.push_back(pixel & 0x00FFFFFFU);
        }
    }
    return pixels;
}

void XClient::warp(int x, int y) {
    xcb_connection_t* c = connection_.get();
    // For motion events the zero detail means absolute coordinates; 1 would make them relative.
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, connection_.root(),
                        static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
    sync();
}

void XClient::click(int button) {
    xcb_connection_t* c = connection_.get();
    // Both events happen wherever the pointer is, so call warp() first to choose the place.
    for (const std::uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE}) {
        xcb_test_fake_input(c, type, static_cast<std::uint8_t>(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    sync();
}

void XClient::blankCursor() {
    xcb_connection_t* c = connection_.get();
    // One pixel whose mask is clear: the cursor exists, and draws nothing.
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    // Cursor source and mask must be one bit deep. A new pixmap's contents are undefined, so the
    // fill below is what makes the mask clear.
    xcb_create_pixmap(c, 1, pixmap, connection_.root(), 1, 1);
    const xcb_gcontext_t clear = xcb_generate_id(c);
    const std::uint32_t zero[] = {0};
    xcb_create_gc(c, clear, pixmap, XCB_GC_FOREGROUND, zero);
    const xcb_rectangle_t whole{0, 0, 1, 1};
    xcb_poly_fill_rectangle(c, pixmap, clear, 1, &whole);
    const xcb_cursor_t cursor = xcb_generate_id(c);
    xcb_create_cursor(c, cursor, pixmap, pixmap, 0, 0, 0, 0, 0, 0, 0, 0);
    const std::uint32_t values[] = {cursor};
    xcb_change_window_attributes(c, connection_.root(), XCB_CW_CURSOR, values);
    // The server keeps the cursor for as long as the root window uses it; freeing only gives up
    // this client's name for it.
    xcb_free_cursor(c, cursor);
    xcb_free_gc(c, clear);
    xcb_free_pixmap(c, pixmap);
    sync();
}

void XClient::setRootProperty(const char* name, const std::vector<std::uint8_t>& bytes) {
    xcb_connection_t* c = connection_.get();
    // The format of 8 makes the length a count of bytes. Any earlier value is replaced.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, connection_.root(), connection_.atom(name),
                        XCB_ATOM_CARDINAL, 8, static_cast<std::uint32_t>(bytes.size()), bytes.data());
    sync();
}

} // namespace kestrova::test
