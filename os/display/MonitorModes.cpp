/*
 * Finds the active monitor that shows an area and collects its modes, physical size and head. The
 * requests build on one another: the monitor list gives the first output, the screen resources
 * give the size behind each mode id and the configuration time, and the output's info gives its
 * own mode ids. Without a matching monitor there is no result; when a later request fails, the
 * size and head found so far are returned with an empty mode list.
 */
#include "os/display/MonitorModes.h"

#include "os/x11/XcbReply.h"

#include <map>
#include <xcb/randr.h>

namespace kestrova {

namespace {

// Right and bottom edges are excluded, so a point where two monitors meet belongs to one of them:
// a monitor 1920 wide at x 0 holds 1919, and 1920 is its neighbour's.
bool holds(const xcb_randr_monitor_info_t& monitor, int x, int y) {
    return x >= monitor.x && y >= monitor.y && x < monitor.x + monitor.width &&
           y < monitor.y + monitor.height;
}

} // namespace

std::optional<MonitorModes> MonitorModes::read(const XcbConnection& connection, const Area& area) {
    xcb_connection_t* c = connection.get();
    XcbReply<xcb_randr_get_monitors_reply_t> monitors(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, connection.root(), 1), nullptr));
    if (!monitors) {
        return std::nullopt;
    }
    const xcb_randr_monitor_info_t* chosen = nullptr;
    int chosenHead = 0;
    int head = 0;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it), ++head) {
        const xcb_randr_monitor_info_t& monitor = *it.data;
        // An exact match ends the search even when an earlier monitor already holds the centre.
        if (monitor.x == area.x && monitor.y == area.y && monitor.width == area.width &&
            monitor.height == area.height) {
            chosen = &monitor;
            chosenHead = head;
            break;
        }
        // Only the first monitor holding the centre is remembered, and the loop goes on in case an
        // exact match follows.
        if (chosen == nullptr && holds(monitor, area.x + area.width / 2, area.y + area.height / 2)) {
            chosen = &monitor;
            chosenHead = head;
        }
    }
    if (chosen == nullptr) {
        return std::nullopt;
    }
    MonitorModes result;
    result.widthMM = static_cast<int>(chosen->width_in_millimeters);
    result.heightMM = static_cast<int>(chosen->height_in_millimeters);
    result.head = chosenHead;

    const int outputCount = xcb_randr_monitor_info_outputs_length(chosen);
    if (outputCount < 1) {
        return result;
    }
    const xcb_randr_output_t output = xcb_randr_monitor_info_outputs(chosen)[0];
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, connection.root()), nullptr));
    if (!resources) {
        return result;
    }
    std::map<xcb_randr_mode_t, std::pair<int, int>> sizes;
    const xcb_randr_mode_info_t* modeInfo = xcb_randr_get_screen_resources_current_modes(resources.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_modes_length(resources.get()); ++i) {
        sizes[modeInfo[i].id] = {modeInfo[i].width, modeInfo[i].height};
    }
    XcbReply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, output, resources->config_timestamp), nullptr));
    if (!info) {
        return result;
    }
    const xcb_randr_mode_t* modes = xcb_randr_get_output_info_modes(info.get());
    for (int i = 0; i < xcb_randr_get_output_info_modes_length(info.get()); ++i) {
        const auto size = sizes.find(modes[i]);
        // A mode id without an entry in the screen resources has no known size and is left out.
        if (size == sizes.end()) {
            continue;
        }
        // RandR lists an output's preferred modes first, so with num_preferred at 1 only index 0
        // is marked.
        result.modes.push_back({size->second.first, size->second.second, i < info->num_preferred});
    }
    if (result.widthMM == 0 && result.heightMM == 0) {
        result.widthMM = static_cast<int>(info->mm_width);
        result.heightMM = static_cast<int>(info->mm_height);
    }
    return result;
}

} // namespace kestrova
