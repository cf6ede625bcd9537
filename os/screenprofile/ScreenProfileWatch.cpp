/*
 * Picks out, from the root window's X events, those that may mean another colour profile, and
 * passes them to onChange. XcbEventWatch is given selectEvents, which asks the server for the
 * events and returns the filter that judges them. The filter keeps its own table of atoms already
 * looked up, so a property that changes often costs one round trip to the server.
 */
#include "os/screenprofile/ScreenProfileWatch.h"

#include "os/x11/XcbReply.h"

#include <map>
#include <string_view>

namespace kestrova {

namespace {

// Whether the atom names a screen's profile property; names are asked once and remembered.
bool isProfileAtom(xcb_connection_t* c, xcb_atom_t atom, std::map<xcb_atom_t, bool>& known) {
    if (const auto found = known.find(atom); found != known.end()) {
        return found->second;
    }
    XcbReply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
    bool profile = false;
    if (reply) {
        const std::string_view name(xcb_get_atom_name_name(reply.get()),
                                    static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
        // Takes "_ICC_PROFILE" and "_ICC_PROFILE_1" but not "_ICC_PROFILES", as the longer form
        // needs the underscore.
        profile = name == "_ICC_PROFILE" || name.starts_with("_ICC_PROFILE_");
    }
    known.emplace(atom, profile);
    return profile;
}

XcbEventWatch::IsNews selectEvents(const XcbConnection& connection) {
    xcb_connection_t* c = connection.get();
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, connection.root(), XCB_CW_EVENT_MASK, &events);
    return [c, known = std::map<xcb_atom_t, bool>()](const xcb_generic_event_t& event) mutable {
        // The top bit marks events sent by another client with SendEvent; without the mask those
        // would match neither type.
        const std::uint8_t type = event.response_type & 0x7F;
        if (type == XCB_PROPERTY_NOTIFY) {
            return isProfileAtom(c, reinterpret_cast<const xcb_property_notify_event_t*>(&event)->atom,
                                 known);
        }
        return type == XCB_CONFIGURE_NOTIFY;
    };
}

} // namespace

ScreenProfileWatch::ScreenProfileWatch(std::string displayName, Queue& mainQueue)
    : watch_(std::move(displayName), "vessa.viewer.profile", mainQueue, selectEvents, [this] {
          if (onChange) {
              onChange();
          }
      }) {}

} // namespace kestrova
