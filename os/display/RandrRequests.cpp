/*
 * Turns each call into a RandR request and waits for the server's verdict, so a call costs at
 * least one round trip. Requests that have no reply go out in their checked form and are judged by
 * carriedOut; createMode and setCrtc are judged by their replies. Nothing is remembered between
 * calls, so the order of requests is the caller's concern. Sizes and positions are narrowed to the
 * protocol's 16-bit fields, and callers have to keep them in that range.
 */
#include "os/display/RandrRequests.h"

#include "os/x11/XcbRandr.h"
#include "os/x11/XcbReply.h"

#include <cstring>

namespace kestrova::RandrRequests {

namespace {

// xcb_request_check gives null both for success and for a lost connection, so the connection is
// asked as well. The cookie has to come from a checked request: the error of an unchecked one goes
// to the event queue instead.
bool carriedOut(const XcbConnection& connection, xcb_void_cookie_t cookie) {
    XcbReply<xcb_generic_error_t> error(xcb_request_check(connection.get(), cookie));
    return !error && !connection.broken();
}

} // namespace

std::optional<xcb_randr_mode_t> createMode(const XcbConnection& connection, const std::string& name,
                                           const ModeTiming& timing) {
    // The id stays 0, since the server assigns one and returns it in the reply.
    xcb_randr_mode_info_t info{};
    info.width = static_cast<std::uint16_t>(timing.width);
    info.height = static_cast<std::uint16_t>(timing.height);
    info.dot_clock = timing.dotClock;
    info.hsync_start = static_cast<std::uint16_t>(timing.hSyncStart);
    info.hsync_end = static_cast<std::uint16_t>(timing.hSyncEnd);
    info.htotal = static_cast<std::uint16_t>(timing.hTotal);
    info.vsync_start = static_cast<std::uint16_t>(timing.vSyncStart);
    info.vsync_end = static_cast<std::uint16_t>(timing.vSyncEnd);
    info.vtotal = static_cast<std::uint16_t>(timing.vTotal);
    info.name_len = static_cast<std::uint16_t>(name.size());
    // One flag of each pair is sent. The defaults of ModeTiming give positive horizontal and
    // negative vertical sync.
    info.mode_flags =
        (timing.hSyncPositive ? XCB_RANDR_MODE_FLAG_HSYNC_POSITIVE : XCB_RANDR_MODE_FLAG_HSYNC_NEGATIVE) |
        (timing.vSyncNegative ? XCB_RANDR_MODE_FLAG_VSYNC_NEGATIVE : XCB_RANDR_MODE_FLAG_VSYNC_POSITIVE);
    xcb_connection_t* c = connection.get();
    // The name's bytes travel after the mode info, so name_len and the length passed here have to
    // agree. The server refuses a name another mode already has, so callers look for an existing
    // mode first.
    XcbReply<xcb_randr_create_mode_reply_t> reply(xcb_randr_create_mode_reply(
        c,
        xcb_randr_create_mode(c, connection.root(), info, static_cast<std::uint32_t>(name.size()),
                              name.data()),
        nullptr));
    if (!reply || reply->mode == XCB_NONE) {
        return std::nullopt;
    }
    return reply->mode;
}

bool destroyMode(const XcbConnection& connection, xcb_randr_mode_t mode) {
    return carriedOut(connection, xcb_randr_destroy_mode_checked(connection.get(), mode));
}

bool addOutputMode(const XcbConnection& connection, xcb_randr_output_t output, xcb_randr_mode_t mode) {
    return carriedOut(connection, xcb_randr_add_output_mode_checked(connection.get(), output, mode));
}

bool deleteOutputMode(const XcbConnection& connection, xcb_randr_output_t output, xcb_randr_mode_t mode) {
    return carriedOut(connection, xcb_randr_delete_output_mode_checked(connection.get(), output, mode));
}

bool setCrtc(const XcbConnection& connection, xcb_randr_crtc_t crtc, int x, int y, xcb_randr_mode_t mode,
             const std::vector<xcb_randr_output_t>& outputs) {
    xcb_connection_t* c = connection.get();
    // The server turns down a configuration request that carries an outdated configuration time,
    // so the time is read right before it is used. The "current" form returns what the server
    // already knows without probing the outputs again.
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, connection.root()), nullptr));
    if (!resources) {
        return false;
    }
    XcbReply<xcb_randr_set_crtc_config_reply_t> reply(xcb_randr_set_crtc_config_reply(
        c,
        xcb_randr_set_crtc_config(c, crtc, XCB_CURRENT_TIME, resources->config_timestamp,
                                  static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), mode,
                                  XCB_RANDR_ROTATION_ROTATE_0, static_cast<std::uint32_t>(outputs.size()),
                                  outputs.data()),
        nullptr));
    // A reply alone is not success: the status tells whether the configuration was applied, for
    // instance when the configuration changed between the two requests.
    return reply && reply->status == XCB_RANDR_SET_CONFIG_SUCCESS;
}

// The server refuses a size that would leave a lit CRTC partly outside the screen. The screen
// therefore has to grow before a CRTC is lit and may shrink only after it is turned off.
bool setScreenSize(const XcbConnection& connection, int width, int height, int widthMM, int heightMM) {
    return carriedOut(connection, xcb_randr_set_screen_size_checked(
                                      connection.get(), connection.root(), static_cast<std::uint16_t>(width),
                                      static_cast<std::uint16_t>(height), static_cast<std::uint32_t>(widthMM),
                                      static_cast<std::uint32_t>(heightMM)));
}

bool setMonitor(const XcbConnection& connection, xcb_atom_t name,
                const std::vector<xcb_randr_output_t>& outputs, const Rect& area, int widthMM, int heightMM) {
    // The request carries the outputs right after the monitor's fixed part.
    std::vector<std::uint32_t> buffer((sizeof(xcb_randr_monitor_info_t) + 3) / 4 + outputs.size());
    // Whole 32-bit words keep the struct aligned. Its fixed part is 24 bytes, so two outputs make
    // 6 + 2 = 8 words.
    auto* info = reinterpret_cast<xcb_randr_monitor_info_t*>(buffer.data());
    info->name = name;
    // Leaving primary at 0 keeps a new monitor from taking that role from the user's.
    info->primary = 0;
    info->automatic = 0;
    // This count tells the server how many output ids follow the fixed part, so it has to match
    // what is copied below.
    info->nOutput = static_cast<std::uint16_t>(outputs.size());
    info->x = static_cast<std::int16_t>(area.x);
    info->y = static_cast<std::int16_t>(area.y);
    info->width = static_cast<std::uint16_t>(area.width);
    info->height = static_cast<std::uint16_t>(area.height);
    info->width_in_millimeters = static_cast<std::uint32_t>(widthMM);
    info->height_in_millimeters = static_cast<std::uint32_t>(heightMM);
    // A monitor may have no outputs, as in XcbRandrEditor::tryMonitor; then nothing follows the
    // fixed part and there is nothing to copy.
    if (!outputs.empty()) {
        std::memcpy(xcb_randr_monitor_info_outputs(info), outputs.data(),
                    outputs.size() * sizeof(xcb_randr_output_t));
    }
    return carriedOut(connection, XcbRandr::setMonitorChecked(connection.get(), connection.root(), *info));
}

bool deleteMonitor(const XcbConnection& connection, xcb_atom_t name) {
    return carriedOut(connection,
                      xcb_randr_delete_monitor_checked(connection.get(), connection.root(), name));
}

// Replaces the former value. The format and the single item match what markValue in
// XcbMonitors.cpp accepts.
bool setOutputValue(const XcbConnection& connection, xcb_randr_output_t output, xcb_atom_t property,
                    std::uint32_t value) {
    return carriedOut(connection, xcb_randr_change_output_property_checked(connection.get(), output, property,
                                                                           XCB_ATOM_INTEGER, 32,
                                                                           XCB_PROP_MODE_REPLACE, 1, &value));
}

// Leaves the output without the property, which differs from a value of 0: XcbRandrEditor still
// takes a mark of 0 as a sign that the output was ours before.
bool deleteOutputProperty(const XcbConnection& connection, xcb_randr_output_t output, xcb_atom_t property) {
    return carriedOut(connection,
                      xcb_randr_delete_output_property_checked(connection.get(), output, property));
}

} // namespace kestrova::RandrRequests
