#include "tests/support/RootProperty.h"

#include "os/x11/XcbConnection.h"

#include <cstdlib>
#include <stdexcept>
#include <xcb/xcb.h>

namespace kestrova::test {

void setRootProperty(const std::string& display, const std::string& name,
                     const std::vector<std::uint8_t>& bytes, int format) {
    // Opened as the programs open theirs, one at a time, since connecting is not safe on two threads at once.
    const auto opened = XcbConnection::open(display);
    if (!opened) {
        throw std::runtime_error("no connection to " + display);
    }
    xcb_connection_t* connection = opened->get();
    const xcb_window_t root = opened->root();
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr);
    const auto items = static_cast<std::uint32_t>(bytes.size() / static_cast<std::size_t>(format / 8));
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_CARDINAL,
                        static_cast<std::uint8_t>(format), items, bytes.data());
    std::free(atom);
    // A round trip: once it is answered, the property is set.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

} // namespace kestrova::test
