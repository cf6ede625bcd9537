#include "os/capture/XcbShmFetcher.h"

#include "os/x11/XcbReply.h"

#include <algorithm>
#include <vector>
#include <xcb/shm.h>

namespace kestrova {

namespace {

struct Band {
    int y1;
    int y2;
};

// The rows that hold any of the boxes, merged: pictures are fetched in whole rows so that the server
// writes each row straight to its place in the frame.
std::vector<Band> bandsOf(std::span<const pixman_box32_t> boxes) {
    std::vector<Band> bands;
    for (const auto& box : boxes) {
        bands.push_back({box.y1, box.y2});
    }
    std::sort(bands.begin(), bands.end(), [](const Band& a, const Band& b) { return a.y1 < b.y1; });
    std::vector<Band> merged;
    for (const Band& band : bands) {
        if (!merged.empty() && band.y1 <= merged.back().y2) {
            merged.back().y2 = std::max(merged.back().y2, band.y2);
        } else {
            merged.push_back(band);
        }
    }
    return merged;
}

void makeOpaque(PixelBuffer& picture, int y1, int y2) {
    for (int y = y1; y < y2; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(picture.row(y));
        for (int x = 0; x < picture.width; ++x) {
            row[x] |= 0xFF000000u;
        }
    }
}

} // namespace

XcbShmFetcher::XcbShmFetcher(const XcbConnection& connection, ScreenArea monitor,
                             std::unique_ptr<ColourConverter> converter, std::shared_ptr<ParallelFor> loop)
    : connection_(connection), monitor_(monitor), converter_(std::move(converter)), loop_(std::move(loop)) {}

bool XcbShmFetcher::attach(const SharedMemory& memory, std::uint32_t& segment) {
    xcb_connection_t* c = connection_.get();
    const int fd = memory.duplicateDescriptor();
    if (fd < 0) {
        return false;
    }
    segment = xcb_generate_id(c);
    // The request takes the descriptor and closes it once sent.
    XcbReply<xcb_generic_error_t> failure(xcb_request_check(c, xcb_shm_attach_fd_checked(c, segment, fd, 0)));
    return !failure;
}

bool XcbShmFetcher::fetch(std::uint32_t segment, PixelBuffer& target, std::span<const pixman_box32_t> boxes) {
    xcb_connection_t* c = connection_.get();
    const std::vector<Band> bands = bandsOf(boxes);
    std::vector<xcb_shm_get_image_cookie_t> cookies;
    for (const Band& band : bands) {
        cookies.push_back(xcb_shm_get_image(
            c, connection_.root(), static_cast<std::int16_t>(monitor_.x),
            static_cast<std::int16_t>(monitor_.y + band.y1), static_cast<std::uint16_t>(monitor_.width),
            static_cast<std::uint16_t>(band.y2 - band.y1), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment,
            static_cast<std::uint32_t>(band.y1 * target.bytesPerRow)));
    }
    bool ok = true;
    for (const auto& cookie : cookies) {
        xcb_generic_error_t* error = nullptr;
        XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, cookie, &error));
        XcbReply<xcb_generic_error_t> owned(error);
        ok = ok && reply != nullptr;
    }
    if (!ok) {
        return false;
    }
    for (const Band& band : bands) {
        // The server leaves the fourth byte of a 24-bit pixel undefined; pictures are opaque.
        makeOpaque(target, band.y1, band.y2);
        if (converter_) {
            converter_->convert(target.data, target.bytesPerRow, 0, band.y1, target.width, band.y2 - band.y1,
                                loop_.get());
        }
    }
    return true;
}

} // namespace kestrova
