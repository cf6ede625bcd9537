#include "tests/support/RootProperty.h"

#include <cstdlib>
#include <stdexcept>
#include <xcb/xcb.h>

namespace kestrova::test {

void setRootProperty(const std::string& display, const std::string& name,
                     const std::vector<std::uint8_t>& bytes, int format) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        throw std::runtime_error("no connection to " + display);
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr);
    const auto items = static_cast<std::uint32_t>(bytes.size() / static_cast<std::size_t>(format / 8));
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_CARDINAL,
                        static_cast<std::uint8_t>(format), items, bytes.data());
    std::free(atom);
    // A round trip: once it is answered, the property is set.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
}

} // namespace kestrova::test
