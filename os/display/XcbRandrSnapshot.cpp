/*
 * Copies the server's RandR state into plain structs and answers questions about the copy without
 * contacting the server again. read() checks the protocol version, then takes the root window's
 * size and limits, the resources, the monitors and the primary output. Output properties come last
 * because they are asked for per output already stored. A missing reply in the earlier steps gives
 * up the whole snapshot, while a missing atom name or property only leaves its field empty.
 * Requests for many items are sent as a batch before their replies are awaited.
 */
#include "os/display/XcbRandrSnapshot.h"

#include "os/x11/XcbReply.h"

#include <algorithm>

namespace kestrova {

namespace {

// Gives an empty string when the server has no answer. The name in the reply is not
// null-terminated, so its length has to be passed along.
std::string atomName(xcb_connection_t* c, xcb_get_atom_name_cookie_t cookie) {
    XcbReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, cookie, nullptr));
    if (!reply) {
        return {};
    }
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

// Takes the first item of a 32-bit property. A property that does not exist comes back with format
// 0 and no items, so it ends as nullopt, distinct from a stored 0.
std::optional<std::uint32_t> cardinalValue(xcb_connection_t* c,
                                           xcb_randr_get_output_property_cookie_t cookie) {
    XcbReply<xcb_randr_get_output_property_reply_t> reply(
        xcb_randr_get_output_property_reply(c, cookie, nullptr));
    if (!reply || reply->format != 32 || reply->num_items < 1) {
        return std::nullopt;
    }
    // The data pointer is typed as bytes, so the value is copied bytewise rather than read through
    // a cast pointer, which keeps clear of alignment and aliasing rules.
    std::uint32_t value = 0;
    const std::uint8_t* data = xcb_randr_get_output_property_data(reply.get());
    std::copy(data, data + sizeof value, reinterpret_cast<std::uint8_t*>(&value));
    return value;
}

bool hasBytes(xcb_connection_t* c, xcb_randr_get_output_property_cookie_t cookie) {
    XcbReply<xcb_randr_get_output_property_reply_t> reply(
        xcb_randr_get_output_property_reply(c, cookie, nullptr));
    return reply && reply->num_items > 0;
}

// Fills modes, CRTCs and outputs, and returns false if a reply was missing. The snapshot may then
// be partly filled, so the caller must drop it. The "current" request returns what the server
// already knows and does not make it probe the hardware.
bool readResources(xcb_connection_t* c, xcb_window_t root, XcbRandrSnapshot& snapshot) {
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root),
                                                     nullptr));
    if (!resources) {
        return false;
    }
    snapshot.configTimestamp = resources->config_timestamp;

    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources.get());
    // The mode names lie back to back in one block with no separators. The pointer therefore
    // advances by each name's length, in mode order: after names of 9 and 8 bytes, the third
    // begins at byte 17.
    const std::uint8_t* names = xcb_randr_get_screen_resources_current_names(resources.get());
    const int modeCount = xcb_randr_get_screen_resources_current_modes_length(resources.get());
    for (int i = 0; i < modeCount; ++i) {
        XcbRandrSnapshot::Mode mode;
        mode.id = modes[i].id;
        mode.name.assign(reinterpret_cast<const char*>(names), modes[i].name_len);
        mode.width = modes[i].width;
        mode.height = modes[i].height;
        names += modes[i].name_len;
        snapshot.modes.push_back(std::move(mode));
    }

    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
    const int crtcCount = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());
    // Cookies are kept in the order of the ids, so reply i belongs to crtcs[i]. Sending the CRTC
    // and output requests before waiting costs about one round trip instead of one per item.
    std::vector<xcb_randr_get_crtc_info_cookie_t> crtcCookies;
    for (int i = 0; i < crtcCount; ++i) {
        crtcCookies.push_back(xcb_randr_get_crtc_info(c, crtcs[i], resources->config_timestamp));
    }
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int outputCount = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    std::vector<xcb_randr_get_output_info_cookie_t> outputCookies;
    for (int i = 0; i < outputCount; ++i) {
        outputCookies.push_back(xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp));
    }

    bool complete = true;
    for (int i = 0; i < crtcCount; ++i) {
        XcbReply<xcb_randr_get_crtc_info_reply_t> info(
            xcb_randr_get_crtc_info_reply(c, crtcCookies[i], nullptr));
        // A failed item does not end the loop, because the remaining cookies still have replies to
        // collect, which would otherwise stay queued on the connection. The flag makes the result
        // count as a failure afterwards.
        if (!info) {
            complete = false;
            continue;
        }
        XcbRandrSnapshot::Crtc crtc;
        crtc.id = crtcs[i];
        crtc.area = {double(info->x), double(info->y), double(info->width), double(info->height)};
        crtc.mode = info->mode;
        const xcb_randr_output_t* driven = xcb_randr_get_crtc_info_outputs(info.get());
        // The list points into the reply, so it is copied before the reply goes at the end of this
        // pass.
        crtc.outputs.assign(driven, driven + xcb_randr_get_crtc_info_outputs_length(info.get()));
        snapshot.crtcs.push_back(std::move(crtc));
    }
    for (int i = 0; i < outputCount; ++i) {
        XcbReply<xcb_randr_get_output_info_reply_t> info(
            xcb_randr_get_output_info_reply(c, outputCookies[i], nullptr));
        if (!info) {
            complete = false;
            continue;
        }
        XcbRandrSnapshot::Output output;
        output.id = outputs[i];
        output.name.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                           static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
        // RandR also has an "unknown" connection state, which counts as not connected here.
        output.connected = info->connection == XCB_RANDR_CONNECTION_CONNECTED;
        output.crtc = info->crtc;
        const xcb_randr_crtc_t* possible = xcb_randr_get_output_info_crtcs(info.get());
        output.possibleCrtcs.assign(possible, possible + xcb_randr_get_output_info_crtcs_length(info.get()));
        const xcb_randr_mode_t* listed = xcb_randr_get_output_info_modes(info.get());
        output.modes.assign(listed, listed + xcb_randr_get_output_info_modes_length(info.get()));
        snapshot.outputs.push_back(std::move(output));
    }
    return complete;
}

// Needs snapshot.outputs filled, and leaves its order and size alone: cookie i is matched to
// output i. Each request reads from offset 0, at most one 32-bit unit, and does not delete the
// property. An absent property or a failed reply leaves no mark, or hasEdid false.
void readOutputProperties(const XcbConnection& connection, xcb_atom_t markProperty,
                          XcbRandrSnapshot& snapshot) {
    xcb_connection_t* c = connection.get();
    const xcb_atom_t edid = connection.atom("EDID");
    std::vector<xcb_randr_get_output_property_cookie_t> markCookies;
    std::vector<xcb_randr_get_output_property_cookie_t> edidCookies;
    for (const auto& output : snapshot.outputs) {
        markCookies.push_back(
            xcb_randr_get_output_property(c, output.id, markProperty, XCB_ATOM_ANY, 0, 1, 0, 0));
        // One long is enough to tell an empty property from a filled one.
        edidCookies.push_back(xcb_randr_get_output_property(c, output.id, edid, XCB_ATOM_ANY, 0, 1, 0, 0));
    }
    for (std::size_t i = 0; i < snapshot.outputs.size(); ++i) {
        snapshot.outputs[i].mark =
            markProperty == XCB_ATOM_NONE ? std::nullopt : cardinalValue(c, markCookies[i]);
        snapshot.outputs[i].hasEdid = edid != XCB_ATOM_NONE && hasBytes(c, edidCookies[i]);
    }
}

// The last argument of the request is 0, so monitors that are not active are listed too. Names
// arrive as atoms; their texts are requested during the walk and collected after it, one reply per
// monitor in the same order.
bool readMonitors(xcb_connection_t* c, xcb_window_t root, XcbRandrSnapshot& snapshot) {
    XcbReply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 0), nullptr));
    if (!reply) {
        return false;
    }
    std::vector<xcb_get_atom_name_cookie_t> nameCookies;
    // Each entry is followed by its own list of outputs and so varies in size, which is why the
    // iterator steps through them rather than an index.
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        XcbRandrSnapshot::Monitor monitor;
        monitor.name = info->name;
        monitor.automatic = info->automatic != 0;
        monitor.area = {double(info->x), double(info->y), double(info->width), double(info->height)};
        const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(info);
        monitor.outputs.assign(outputs, outputs + xcb_randr_monitor_info_outputs_length(info));
        nameCookies.push_back(xcb_get_atom_name(c, info->name));
        snapshot.monitors.push_back(std::move(monitor));
    }
    for (std::size_t i = 0; i < snapshot.monitors.size(); ++i) {
        snapshot.monitors[i].nameText = atomName(c, nameCookies[i]);
    }
    return true;
}

} // namespace

std::optional<XcbRandrSnapshot> XcbRandrSnapshot::read(const XcbConnection& connection,
                                                       xcb_atom_t markProperty) {
    xcb_connection_t* c = connection.get();
    const xcb_window_t root = connection.root();
    XcbReply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    // Monitors came with RandR 1.5, so 1.4 is turned away while 1.5, 1.6 and 2.0 pass.
    if (!version || version->major_version < 1 ||
        (version->major_version == 1 && version->minor_version < 5)) {
        return std::nullopt;
    }
    XcbRandrSnapshot snapshot;
    XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
    XcbReply<xcb_randr_get_screen_size_range_reply_t> range(
        xcb_randr_get_screen_size_range_reply(c, xcb_randr_get_screen_size_range(c, root), nullptr));
    if (!geometry || !range) {
        return std::nullopt;
    }
    snapshot.screenWidth = geometry->width;
    snapshot.screenHeight = geometry->height;
    snapshot.maxScreenWidth = range->max_width;
    snapshot.maxScreenHeight = range->max_height;
    // Sent ahead so that its reply travels with those of the reads below. Leaving early must
    // discard it, or the reply would wait on the connection unclaimed.
    const auto primaryCookie = xcb_randr_get_output_primary(c, root);
    if (!readResources(c, root, snapshot) || !readMonitors(c, root, snapshot)) {
        xcb_discard_reply(c, primaryCookie.sequence);
        return std::nullopt;
    }
    XcbReply<xcb_randr_get_output_primary_reply_t> primary(
        xcb_randr_get_output_primary_reply(c, primaryCookie, nullptr));
    // No reply is a failure, unlike a reply of XCB_NONE, which says that no output is primary.
    if (!primary) {
        return std::nullopt;
    }
    snapshot.primaryOutput = primary->output;
    readOutputProperties(connection, markProperty, snapshot);
    return snapshot;
}

// Null when the id is not in the snapshot. The pointer leads into the vector, so it lasts only as
// long as the snapshot and its vector stay unchanged. The two lookups below behave alike.
const XcbRandrSnapshot::Output* XcbRandrSnapshot::output(xcb_randr_output_t id) const {
    const auto it = std::find_if(outputs.begin(), outputs.end(), [&](const Output& o) { return o.id == id; });
    return it == outputs.end() ? nullptr : &*it;
}

const XcbRandrSnapshot::Crtc* XcbRandrSnapshot::crtc(xcb_randr_crtc_t id) const {
    const auto it = std::find_if(crtcs.begin(), crtcs.end(), [&](const Crtc& c) { return c.id == id; });
    return it == crtcs.end() ? nullptr : &*it;
}

const XcbRandrSnapshot::Mode* XcbRandrSnapshot::mode(xcb_randr_mode_t id) const {
    const auto it = std::find_if(modes.begin(), modes.end(), [&](const Mode& m) { return m.id == id; });
    return it == modes.end() ? nullptr : &*it;
}

// An id the snapshot does not hold is not free. Both the mode and the output list are checked, so
// a CRTC with no mode that still has an output attached is not free either.
bool XcbRandrSnapshot::isFree(xcb_randr_crtc_t id) const {
    const Crtc* found = crtc(id);
    return found != nullptr && found->mode == XCB_NONE && found->outputs.empty();
}

// Counts by position alone, whether or not `id` itself is lit. With CRTCs A, B, C, D, where C
// drives the primary output and D is lit without a client monitor, asking for B gives 1: C is
// listed first anyway, and only D follows. An unknown id gives 0.
int XcbRandrSnapshot::monitorsListedAfter(xcb_randr_crtc_t id) const {
    const auto at = std::find_if(crtcs.begin(), crtcs.end(), [&](const Crtc& c) { return c.id == id; });
    if (at == crtcs.end()) {
        return 0;
    }
    // One output in a client's monitor is enough to rule out its whole CRTC. Automatic monitors do
    // not count, since they are the server's own for lit CRTCs.
    const auto coveredByClient = [&](xcb_randr_output_t output) {
        return std::any_of(monitors.begin(), monitors.end(), [&](const Monitor& m) {
            return !m.automatic && std::find(m.outputs.begin(), m.outputs.end(), output) != m.outputs.end();
        });
    };
    return static_cast<int>(std::count_if(at + 1, crtcs.end(), [&](const Crtc& c) {
        const bool drivesPrimary = primaryOutput != XCB_NONE && std::find(c.outputs.begin(), c.outputs.end(),
                                                                          primaryOutput) != c.outputs.end();
        return c.mode != XCB_NONE && !drivesPrimary &&
               std::none_of(c.outputs.begin(), c.outputs.end(), coveredByClient);
    }));
}

// Screens of 1920×1080 at (0, 0) and 1280×1024 at (1920, 0) give 3200×1080. Monitors are included
// besides CRTCs because a bare monitor has no CRTC to account for its area. With nothing lit and
// no monitor, the result is an empty rectangle.
Rect XcbRandrSnapshot::extent() const {
    double right = 0;
    double bottom = 0;
    const auto include = [&](const Rect& area) {
        // An empty area placed far out would otherwise stretch the result without showing
        // anything.
        if (area.width > 0 && area.height > 0) {
            right = std::max(right, area.maxX());
            bottom = std::max(bottom, area.maxY());
        }
    };
    for (const Crtc& c : crtcs) {
        if (c.mode != XCB_NONE) {
            include(c.area);
        }
    }
    for (const Monitor& m : monitors) {
        include(m.area);
    }
    return {0, 0, right, bottom};
}

} // namespace kestrova
