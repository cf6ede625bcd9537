/*
 * Answers each question with a blocking round trip to the X server over one private connection,
 * opened early and replaced on the next use after it breaks. Every server query goes through
 * connection() first and gives nothing while the server is out of reach. Scaling the picture needs
 * no server and is left to PointerImageDrawing.
 */
#include "os/pointer/XcbPointerSource.h"

#include "os/display/XcbMonitors.h"
#include "os/pointer/PointerImageDrawing.h"
#include "os/x11/XcbReply.h"

#include <xcb/randr.h>
#include <xcb/xfixes.h>

namespace kestrova {

XcbPointerSource::XcbPointerSource(std::string displayName) : displayName_(std::move(displayName)) {
    // The result is dropped on purpose: a failure here leaves connection_ empty, and the next call
    // tries again.
    connection();
}

XcbConnection* XcbPointerSource::connection() {
    if (connection_ && !connection_->broken()) {
        // Points into connection_, so it holds only until a later call replaces a broken
        // connection.
        return &*connection_;
    }
    connection_ = XcbConnection::open(displayName_);
    if (!connection_) {
        return nullptr;
    }
    xcb_connection_t* c = connection_->get();
    // Both extensions answer only clients that said which version they speak.
    XcbReply<xcb_xfixes_query_version_reply_t> xfixes(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    XcbReply<xcb_randr_query_version_reply_t> randr(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    return &*connection_;
}

std::optional<Rect> XcbPointerSource::displayBounds(std::uint32_t displayID) {
    XcbConnection* x = connection();
    if (x == nullptr) {
        return std::nullopt;
    }
    return XcbMonitors::bounds(*x, displayID);
}

std::optional<Point> XcbPointerSource::location() {
    XcbConnection* x = connection();
    if (x == nullptr) {
        return std::nullopt;
    }
    xcb_connection_t* c = x->get();
    // With no place given for the error, a failed request simply yields a null reply.
    XcbReply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, x->root()), nullptr));
    // On another screen of the server the coordinates belong to a different root window.
    if (!reply || !reply->same_screen) {
        return std::nullopt;
    }
    return Point{double(reply->root_x), double(reply->root_y)};
}

std::optional<PointerImage> XcbPointerSource::currentImage() {
    XcbConnection* x = connection();
    if (x == nullptr) {
        return std::nullopt;
    }
    xcb_connection_t* c = x->get();
    XcbReply<xcb_xfixes_get_cursor_image_reply_t> reply(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!reply || reply->width == 0 || reply->height == 0) {
        return std::nullopt;
    }
    const int count = xcb_xfixes_get_cursor_image_cursor_image_length(reply.get());
    // Keeps the promise draw() checks, that argb holds exactly width × height values: a 24 × 24
    // pointer needs 576.
    if (count != int(reply->width) * int(reply->height)) {
        return std::nullopt;
    }
    const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
    PointerImage image;
    image.width = reply->width;
    image.height = reply->height;
    image.hotX = reply->xhot;
    image.hotY = reply->yhot;
    // The pixels lie inside the reply's memory, so they are copied out before it goes. XFixes
    // already delivers them as premultiplied ARGB.
    image.argb.assign(pixels, pixels + count);
    return image;
}

std::optional<std::vector<std::uint8_t>> XcbPointerSource::draw(const PointerImage& image, int width,
                                                                int height) {
    return PointerImageDrawing::draw(image, width, height);
}

} // namespace kestrova
