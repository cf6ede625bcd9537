/*
 * Describes the server's monitors as displays. The full query reads the complete list and the
 * active list, joins them by name atom, and adds names, EDID product names and our marks, which
 * are requested together and collected afterwards. Only when every display is known does it settle
 * which one is main, because that choice needs to know which are ours. The bounds lookup skips all
 * of this and reads the active list alone.
 */
#include "os/display/XcbMonitors.h"

#include "os/display/Edid.h"
#include "os/display/XcbVirtualDisplays.h"
#include "os/x11/XcbReply.h"

#include <algorithm>
#include <cstring>
#include <xcb/randr.h>

namespace kestrova::XcbMonitors {

namespace {

constexpr std::uint32_t edidLongs = 128; // 512 bytes: the base block and three extensions

// The name atom doubles as the display's id. A monitor without outputs, such as one set by a
// client as a bare area, has no firstOutput and so neither EDID nor mark.
struct Monitor {
    xcb_atom_t name = XCB_ATOM_NONE;
    Rect bounds;
    bool primary = false;
    std::optional<xcb_randr_output_t> firstOutput;
};

// Keeps the server's order, which matters for the active list: a monitor's position in it becomes
// the display's head. A failed request gives nothing, while a server without monitors gives an
// empty list.
std::optional<std::vector<Monitor>> monitors(const XcbConnection& connection, bool activeOnly) {
    xcb_connection_t* c = connection.get();
    XcbReply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
        c, xcb_randr_get_monitors(c, connection.root(), activeOnly ? 1 : 0), nullptr));
    if (!reply) {
        return std::nullopt;
    }
    std::vector<Monitor> out;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        Monitor monitor;
        monitor.name = info->name;
        monitor.bounds = {double(info->x), double(info->y), double(info->width), double(info->height)};
        monitor.primary = info->primary != 0;
        if (xcb_randr_monitor_info_outputs_length(info) > 0) {
            monitor.firstOutput = xcb_randr_monitor_info_outputs(info)[0];
        }
        out.push_back(monitor);
    }
    return out;
}

// Waits for the answer to an earlier request. The name comes without a terminating zero, so its
// length is taken from the reply; a failed request gives an empty name.
std::string atomName(xcb_connection_t* c, xcb_get_atom_name_cookie_t cookie) {
    XcbReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, cookie, nullptr));
    if (!reply) {
        return {};
    }
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

// An output without the property answers with format 0 and no items, so it counts as unmarked
// rather than as marked 0. The value is copied out because the reply hands over untyped data.
std::optional<std::uint32_t> markValue(xcb_connection_t* c, xcb_randr_get_output_property_cookie_t cookie) {
    XcbReply<xcb_randr_get_output_property_reply_t> reply(
        xcb_randr_get_output_property_reply(c, cookie, nullptr));
    if (!reply || reply->format != 32 || reply->num_items < 1) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, xcb_randr_get_output_property_data(reply.get()), sizeof value);
    return value;
}

// A missing property has format 0 and ends here too. At format 8 an item is one byte, so num_items
// is the length of the EDID. The span looks into the reply, which has to live until the name is
// read.
std::optional<std::string> edidName(xcb_connection_t* c, xcb_randr_get_output_property_cookie_t cookie) {
    XcbReply<xcb_randr_get_output_property_reply_t> reply(
        xcb_randr_get_output_property_reply(c, cookie, nullptr));
    if (!reply || reply->format != 8) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> bytes(xcb_randr_get_output_property_data(reply.get()),
                                              static_cast<std::size_t>(reply->num_items));
    return Edid::productName(bytes);
}

} // namespace

std::optional<std::vector<DisplayInfo>> query(const XcbConnection& connection) {
    xcb_connection_t* c = connection.get();
    XcbReply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    // Versions 1.5 and 2.0 pass, 1.4 does not: monitors came with RandR 1.5.
    if (!version || version->major_version < 1 ||
        (version->major_version == 1 && version->minor_version < 5)) {
        return std::nullopt;
    }
    const auto all = monitors(connection, false);
    const auto active = monitors(connection, true);
    if (!all || !active) {
        return std::nullopt;
    }

    // Ask for every name at once and collect the answers after: one round trip instead of one per display.
    const xcb_atom_t edidAtom = connection.atom("EDID");
    const xcb_atom_t markAtom = connection.atom(XcbVirtualDisplays::markProperty);
    // The three lists run parallel to the monitors: index i is the same monitor in each. An empty
    // entry stands where a monitor has no output or the atom is missing, which keeps the later
    // ones in step.
    std::vector<xcb_get_atom_name_cookie_t> nameCookies;
    std::vector<std::optional<xcb_randr_get_output_property_cookie_t>> edidCookies;
    std::vector<std::optional<xcb_randr_get_output_property_cookie_t>> markCookies;
    for (const Monitor& monitor : *all) {
        nameCookies.push_back(xcb_get_atom_name(c, monitor.name));
        edidCookies.push_back(std::nullopt);
        markCookies.push_back(std::nullopt);
        if (monitor.firstOutput && edidAtom != XCB_ATOM_NONE) {
            edidCookies.back() = xcb_randr_get_output_property(c, *monitor.firstOutput, edidAtom,
                                                               XCB_ATOM_ANY, 0, edidLongs, 0, 0);
        }
        if (monitor.firstOutput && markAtom != XCB_ATOM_NONE) {
            markCookies.back() =
                xcb_randr_get_output_property(c, *monitor.firstOutput, markAtom, XCB_ATOM_ANY, 0, 1, 0, 0);
        }
    }

    std::vector<DisplayInfo> displays;
    std::vector<bool> ours;
    for (std::size_t i = 0; i < all->size(); ++i) {
        const Monitor& monitor = (*all)[i];
        DisplayInfo display;
        display.id = monitor.name;
        display.bounds = monitor.bounds;
        display.isMain = monitor.primary;
        const auto activeAt = std::find_if(active->begin(), active->end(),
                                           [&](const Monitor& m) { return m.name == monitor.name; });
        // A monitor absent from the active list is offline and has head -1. With A, B and C known
        // and only A and C active, C gets head 1 although it is third in the full list.
        display.online = activeAt != active->end();
        display.head = display.online ? static_cast<int>(activeAt - active->begin()) : -1;
        // Only earlier displays are compared, so of two with the same rectangle the first counts
        // as the original and the second as its mirror.
        display.mirrorsAnother =
            std::any_of(displays.begin(), displays.end(),
                        [&](const DisplayInfo& earlier) { return earlier.bounds == display.bounds; });
        std::string ownName = atomName(c, nameCookies[i]);
        std::optional<std::string> productName = edidCookies[i] ? edidName(c, *edidCookies[i]) : std::nullopt;
        // The EDID's product name is preferred; the monitor's own name steps in when there is
        // none.
        display.name = productName ? *productName : ownName;
        // A lit output of ours keeps the mark at 1; a bare monitor of ours has our name and no output.
        const std::optional<std::uint32_t> mark =
            markCookies[i] ? markValue(c, *markCookies[i]) : std::nullopt;
        // A mark of 0, left on an output after its display was released, does not count as ours.
        ours.push_back(mark == 1u ||
                       (!monitor.firstOutput && ownName.starts_with(XcbVirtualDisplays::namePrefix)));
        displays.push_back(display);
    }

    // Without a primary monitor the main display is the first lit one of the user's: never a virtual
    // display of ours, which would take the host's main display onto the viewer's screen.
    const bool hasMain =
        std::any_of(displays.begin(), displays.end(), [](const DisplayInfo& d) { return d.isMain; });
    // When only displays of ours are lit, the loop finds no candidate and none is main.
    if (!hasMain) {
        for (std::size_t i = 0; i < displays.size(); ++i) {
            if (displays[i].online && !ours[i]) {
                displays[i].isMain = true;
                break;
            }
        }
    }
    return displays;
}

// Skips the version check and the per-monitor requests, leaving a single request. An id that is
// known but not active gives nothing, which XcbRandrEditor::isOnline reads as offline.
std::optional<Rect> bounds(const XcbConnection& connection, std::uint32_t displayID) {
    const auto active = monitors(connection, true);
    if (!active) {
        return std::nullopt;
    }
    for (const Monitor& monitor : *active) {
        if (monitor.name == displayID) {
            return monitor.bounds;
        }
    }
    return std::nullopt;
}

} // namespace kestrova::XcbMonitors
