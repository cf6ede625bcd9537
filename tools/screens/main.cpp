// kestrova-screens: the run command's eyes on its private X servers.
//
//   kestrova-screens draw HOST_DISPLAY WIDTH HEIGHT
//       waits (up to 120 s) for the monitor of that size the host lights beside the others, moves the
//       pointer off it and blanks it, and draws the test picture on it.
//   kestrova-screens grab VIEWER_DISPLAY OUT.png [WIDTH HEIGHT]
//       with a size: waits (up to 120 s) until the screen's top-left WIDTH × HEIGHT is the test picture pixel
//       for pixel; then writes the whole screen to OUT.png. Exit status 3 when it never matched.

#include "os/display/XcbRandrSnapshot.h"
#include "os/x11/XcbConnection.h"
#include "os/x11/XcbReply.h"
#include "tools/screens/TestCard.h"

#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace kestrova;

namespace {

// Bounds both the wait for the monitor and the wait for a matching picture.
constexpr auto waitLimit = std::chrono::seconds(120);

// Waits until the server has handled every request sent so far. Drawing requests have no reply and
// may still sit in xcb's buffer; asking for the input focus is a cheap request that does have one,
// and replies come in order.
void sync(const XcbConnection& x) {
    XcbReply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
}

// Finds the first monitor of exactly this size that does not start at the origin, so a main
// monitor at 0,0 of the same size is not mistaken for the new one. A failed snapshot counts as not
// found, and draw() simply asks again.
std::optional<Rect> monitorBeside(const XcbConnection& x, int width, int height) {
    const auto snapshot = XcbRandrSnapshot::read(x, XCB_ATOM_NONE);
    if (snapshot) {
        for (const auto& monitor : snapshot->monitors) {
            if ((monitor.area.x != 0 || monitor.area.y != 0) && monitor.area.width == width &&
                monitor.area.height == height) {
                return monitor.area;
            }
        }
    }
    return std::nullopt;
}

// Gives the root window an invisible cursor and moves the pointer near the origin. X has no call
// to blank a pointer, so a one-pixel bitmap serves as both shape and mask: a mask bit of 0 leaves
// that pixel transparent.
void blankPointer(const XcbConnection& x) {
    xcb_connection_t* c = x.get();
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, 1, pixmap, x.root(), 1, 1);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t zero[] = {0};
    xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, zero);
    const xcb_rectangle_t whole{0, 0, 1, 1};
    // A new pixmap has undefined content, so its single bit must be cleared before the cursor is
    // made from it.
    xcb_poly_fill_rectangle(c, pixmap, gc, 1, &whole);
    const xcb_cursor_t cursor = xcb_generate_id(c);
    xcb_create_cursor(c, cursor, pixmap, pixmap, 0, 0, 0, 0, 0, 0, 0, 0);
    const std::uint32_t values[] = {cursor};
    xcb_change_window_attributes(c, x.root(), XCB_CW_CURSOR, values);
    xcb_warp_pointer(c, XCB_NONE, x.root(), 0, 0, 0, 0, 5, 5);
    // Freeing only gives up these names; the server keeps the cursor for as long as the root
    // window uses it.
    xcb_free_cursor(c, cursor);
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, pixmap);
    sync(x);
}

// Draws straight onto the root window at the given corner. Rows go out directly from the image's
// memory, which relies on 4 bytes per pixel and no padding between rows, as Format_RGB32 has.
void put(const XcbConnection& x, const QImage& image, int left, int top) {
    xcb_connection_t* c = x.get();
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, x.root(), 0, nullptr);
    // Keeps a request near 128 KiB, under the core protocol's limit of about 256 KiB: at 1920 wide
    // that is 17 rows, or 130560 bytes. An image wider than 32768 would still go one row at a
    // time.
    const int rowsPerRequest = std::max(1, 32768 / image.width());
    for (int row = 0; row < image.height(); row += rowsPerRequest) {
        const int rows = std::min(rowsPerRequest, image.height() - row);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(), gc, static_cast<std::uint16_t>(image.width()),
                      static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(left),
                      static_cast<std::int16_t>(top + row), 0, x.screen()->root_depth,
                      static_cast<std::uint32_t>(image.width() * rows * 4), image.constScanLine(row));
    }
    xcb_free_gc(c, gc);
    sync(x);
}

// Reads the whole root window in strips of about 1 MiB, 136 rows at 1920 wide. The strips are
// fetched one after another, so a screen that is changing can yield a mix of moments.
std::optional<QImage> grab(const XcbConnection& x) {
    const int width = x.screen()->width_in_pixels;
    const int height = x.screen()->height_in_pixels;
    QImage image(width, height, QImage::Format_RGB32);
    const int rowsPerRequest = std::max(1, (1 << 20) / (width * 4));
    for (int row = 0; row < height; row += rowsPerRequest) {
        const int rows = std::min(rowsPerRequest, height - row);
        XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
            x.get(),
            xcb_get_image(x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(), 0, static_cast<std::int16_t>(row),
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(rows), ~0U),
            nullptr));
        // The copy below takes 32-bit pixels straight from the reply, so another depth or a short
        // reply must stop here.
        if (!reply || reply->depth != 24 || xcb_get_image_data_length(reply.get()) < width * rows * 4) {
            return std::nullopt;
        }
        const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(reply.get()));
        for (int r = 0; r < rows; ++r) {
            auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(row + r));
            for (int col = 0; col < width; ++col) {
                // The top byte of a depth 24 pixel carries no colour and may hold anything, while
                // Format_RGB32 expects 0xFF there.
                line[col] = data[static_cast<std::size_t>(r) * width + col] | 0xFF000000U;
            }
        }
    }
    return image;
}

struct Difference {
    long pixels = 0; // not identical
    int largest = 0; // the largest difference of one channel
};

// Compares the area of `wanted` with the top-left part of `shown`, which must be at least as large
// in both directions.
Difference difference(const QImage& shown, const QImage& wanted) {
    Difference result;
    for (int y = 0; y < wanted.height(); ++y) {
        const auto* a = reinterpret_cast<const std::uint32_t*>(shown.constScanLine(y));
        const auto* b = reinterpret_cast<const std::uint32_t*>(wanted.constScanLine(y));
        for (int x = 0; x < wanted.width(); ++x) {
            // Only the three colour bytes count; the top byte is masked out.
            if (((a[x] ^ b[x]) & 0x00FFFFFFU) == 0) {
                continue;
            }
            ++result.pixels;
            // A pixel counts once however many channels differ. For 0x102030 against 0x102530 the
            // channels differ by 0, 5 and 0, so `largest` becomes at least 5.
            for (int shift = 0; shift < 24; shift += 8) {
                const int d = std::abs(static_cast<int>((a[x] >> shift) & 0xFFU) -
                                       static_cast<int>((b[x] >> shift) & 0xFFU));
                result.largest = std::max(result.largest, d);
            }
        }
    }
    return result;
}

int draw(const std::string& display, int width, int height) {
    auto x = XcbConnection::open(display);
    if (!x) {
        std::fprintf(stderr, "kestrova-screens: cannot reach %s\n", display.c_str());
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + waitLimit;
    std::optional<Rect> monitor;
    // Looks before checking the time, so a monitor that is already there is found without a wait.
    while (!(monitor = monitorBeside(*x, width, height)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!monitor) {
        std::fprintf(stderr, "kestrova-screens: no %dx%d monitor appeared on %s\n", width, height,
                     display.c_str());
        return 1;
    }
    blankPointer(*x);
    // The monitor's corner in root coordinates is where the picture starts, since the root window
    // spans all monitors.
    put(*x, testCard(width, height), static_cast<int>(monitor->x), static_cast<int>(monitor->y));
    std::printf("Drew the test picture on the %dx%d monitor at %d,%d of %s\n", width, height,
                static_cast<int>(monitor->x), static_cast<int>(monitor->y), display.c_str());
    return 0;
}

int grabTo(const std::string& display, const std::string& out, std::optional<QSize> match) {
    auto x = XcbConnection::open(display);
    if (!x) {
        std::fprintf(stderr, "kestrova-screens: cannot reach %s\n", display.c_str());
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + waitLimit;
    // Painted once, before the loop, because the same size gives the same picture.
    const QImage wanted = match ? testCard(match->width(), match->height()) : QImage();
    std::optional<QImage> shown;
    Difference wrong;
    for (;;) {
        // Grabbed afresh each round; the last grab is the one saved, and without a size to match
        // the first is enough.
        shown = grab(*x);
        if (!shown) {
            std::fprintf(stderr, "kestrova-screens: cannot read the screen of %s\n", display.c_str());
            return 1;
        }
        if (!match || shown->width() < wanted.width() || shown->height() < wanted.height()) {
            break;
        }
        wrong = difference(*shown, wanted);
        // At the deadline the latest difference is kept for the message below.
        if (wrong.pixels == 0 || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Saved before the verdict, so a mismatch still leaves a picture to look at.
    if (!shown->save(QString::fromStdString(out), "PNG")) {
        std::fprintf(stderr, "kestrova-screens: cannot write %s\n", out.c_str());
        return 1;
    }
    if (match) {
        if (wrong.pixels != 0) {
            std::printf(
                "The viewer's screen is not the test picture: %ld pixels differ, by up to %d levels\n",
                wrong.pixels, wrong.largest);
            return 3;
        }
        std::printf("The viewer's screen shows the test picture pixel for pixel\n");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Fonts for the caption, without any window.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must exist before testCard() draws text, and the platform variable must be set before this
    // is constructed.
    QGuiApplication application(argc, argv);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "draw" && argc == 5) {
        return draw(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    }
    if (command == "grab" && (argc == 4 || argc == 6)) {
        std::optional<QSize> match;
        if (argc == 6) {
            match = QSize(std::atoi(argv[4]), std::atoi(argv[5]));
        }
        return grabTo(argv[2], argv[3], match);
    }
    std::fprintf(stderr, "usage: kestrova-screens draw HOST_DISPLAY WIDTH HEIGHT\n"
                         "       kestrova-screens grab VIEWER_DISPLAY OUT.png [WIDTH HEIGHT]\n");
    return 2;
}
