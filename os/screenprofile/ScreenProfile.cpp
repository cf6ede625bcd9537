#include "os/screenprofile/ScreenProfile.h"

#include "os/x11/XcbConnection.h"

#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace kestrova::ScreenProfile {

namespace {

// Larger than any display profile; a property beyond it is not read.
constexpr std::uint32_t maxProfileBytes = 16 * 1024 * 1024;

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

} // namespace

std::string propertyName(int screen) {
    return screen <= 0 ? std::string("_ICC_PROFILE") : "_ICC_PROFILE_" + std::to_string(screen);
}

std::vector<std::uint8_t> read(int screen, const std::string& display) {
    // A connection of its own: the reading must not depend on whichever toolkit owns the main one. Opened
    // as every connection of ours is, one at a time, since the profile watch connects on its own thread.
    const auto opened = XcbConnection::open(display);
    if (!opened) {
        return {};
    }
    xcb_connection_t* const c = opened->get();
    const xcb_window_t root = opened->root();
    const std::string name = propertyName(screen);
    const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> atom(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE) {
        return {};
    }
    const std::unique_ptr<xcb_get_property_reply_t, FreeReply> property(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, maxProfileBytes / 4),
        nullptr));
    if (!property || property->format != 8 || property->bytes_after != 0) {
        return {};
    }
    const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(property.get()));
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(property.get()));
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

} // namespace kestrova::ScreenProfile
