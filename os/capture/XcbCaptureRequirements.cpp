/*
 * Checks an open connection for what capture relies on: the extensions and their versions, the
 * pixel layout of the root window and the place of the monitor. The functions keep no state and
 * each returns at its first failure. The version checks send requests of their extension, so
 * extensionsPresent has to pass before them.
 */
#include "os/capture/XcbCaptureRequirements.h"

#include "os/x11/XcbReply.h"

#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

namespace kestrova::XcbCaptureRequirements {

namespace {

constexpr const char* tooOld = "The X server's MIT-SHM, DAMAGE or XFIXES extension is too old";

// The depth alone does not give the size in memory, as 24-bit pixels may be stored in 24 or 32
// bits. The server's format list tells; without an entry for the root depth the answer is false.
bool fourBytesPerPixel(const XcbConnection& connection) {
    const xcb_screen_t* screen = connection.screen();
    bool fourBytes = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(connection.get())); it.rem > 0;
         xcb_format_next(&it)) {
        if (it.data->depth == screen->root_depth) {
            fourBytes = it.data->bits_per_pixel == 32;
        }
    }
    return fourBytes;
}

// Finds the root window's visual among those of all depths and compares its masks. With these
// masks the pixel 0x00112233 has red 0x11, green 0x22 and blue 0x33.
bool rgbLayout(const XcbConnection& connection) {
    const xcb_screen_t* screen = connection.screen();
    bool rgb = false;
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen->root_visual) {
                rgb = visuals.data->red_mask == 0xFF0000 && visuals.data->green_mask == 0xFF00 &&
                      visuals.data->blue_mask == 0xFF;
            }
        }
    }
    return rgb;
}

} // namespace

std::optional<std::string> extensionsPresent(const XcbConnection& connection) {
    xcb_connection_t* c = connection.get();
    // The three queries go out together before the first answer is waited for, which saves two
    // round trips.
    xcb_prefetch_extension_data(c, &xcb_shm_id);
    xcb_prefetch_extension_data(c, &xcb_damage_id);
    xcb_prefetch_extension_data(c, &xcb_xfixes_id);
    if (!xcb_get_extension_data(c, &xcb_shm_id)->present ||
        !xcb_get_extension_data(c, &xcb_damage_id)->present ||
        !xcb_get_extension_data(c, &xcb_xfixes_id)->present) {
        return "The X server lacks the MIT-SHM, DAMAGE or XFIXES extension";
    }
    return std::nullopt;
}

std::optional<std::string> shmRecentEnough(const XcbConnection& connection) {
    xcb_connection_t* c = connection.get();
    XcbReply<xcb_shm_query_version_reply_t> shm(
        xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    // Version 1.1 is refused, 1.2 and 2.0 pass. A missing reply counts as too old.
    if (!shm || (shm->major_version == 1 && shm->minor_version < 2)) {
        return tooOld;
    }
    return std::nullopt;
}

std::optional<std::string> xfixesRecentEnough(const XcbConnection& connection) {
    xcb_connection_t* c = connection.get();
    // 5.0 is the highest version asked for; the server answers with one no higher than that.
    XcbReply<xcb_xfixes_query_version_reply_t> xfixes(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    if (!xfixes || xfixes->major_version < 2) {
        return tooOld;
    }
    return std::nullopt;
}

std::optional<std::string> damageRecentEnough(const XcbConnection& connection) {
    xcb_connection_t* c = connection.get();
    XcbReply<xcb_damage_query_version_reply_t> damage(
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    // The number in the reply does not matter here, only that the server answered.
    if (!damage) {
        return tooOld;
    }
    return std::nullopt;
}

std::optional<std::string> pixelsAreBgra(const XcbConnection& connection) {
    const std::uint8_t depth = connection.screen()->root_depth;
    if (!fourBytesPerPixel(connection) || !rgbLayout(connection) || (depth != 24 && depth != 32)) {
        return "The X server's screen does not hold 8-bit RGB in 32-bit pixels";
    }
    return std::nullopt;
}

std::optional<std::string> monitorOnScreen(const XcbConnection& connection, ScreenArea monitor) {
    const xcb_screen_t* screen = connection.screen();
    // The far edges are exclusive: on a screen 3840 wide, a monitor 1920 wide passes at x = 1920,
    // where it ends at 3840, and is refused at x = 1921.
    if (monitor.width <= 0 || monitor.height <= 0 || monitor.x < 0 || monitor.y < 0 ||
        monitor.x + monitor.width > screen->width_in_pixels ||
        monitor.y + monitor.height > screen->height_in_pixels) {
        return "The display lies outside the X screen";
    }
    return std::nullopt;
}

} // namespace kestrova::XcbCaptureRequirements
