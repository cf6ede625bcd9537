#pragma once

#include "os/display/Geometry.h"
#include "os/x11/XcbConnection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <xcb/randr.h>

namespace kestrova {

// What the X server's RandR configuration is at one moment: outputs, CRTCs, modes, monitors and the
// screen's limits, read in a handful of round trips.
struct XcbRandrSnapshot {
    struct Output {
        xcb_randr_output_t id = 0;
        std::string name;
        bool connected = false;
        // XCB_NONE when the output is off.
        xcb_randr_crtc_t crtc = XCB_NONE;
        std::vector<xcb_randr_crtc_t> possibleCrtcs;
        std::vector<xcb_randr_mode_t> modes;
        // The value of the output property named when reading, if the output has it.
        std::optional<std::uint32_t> mark;
        bool hasEdid = false;
    };
    struct Crtc {
        xcb_randr_crtc_t id = 0;
        Rect area;
        // XCB_NONE when off.
        xcb_randr_mode_t mode = XCB_NONE;
        std::vector<xcb_randr_output_t> outputs;
    };
    struct Mode {
        xcb_randr_mode_t id = 0;
        std::string name;
        int width = 0;
        int height = 0;
    };
    struct Monitor {
        xcb_atom_t name = XCB_ATOM_NONE;
        std::string nameText;
        // Made by the server for a CRTC, rather than set by a client.
        bool automatic = false;
        Rect area;
        std::vector<xcb_randr_output_t> outputs;
    };

    xcb_timestamp_t configTimestamp = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    int maxScreenWidth = 0;
    int maxScreenHeight = 0;
    // XCB_NONE when no output is primary.
    xcb_randr_output_t primaryOutput = XCB_NONE;
    std::vector<Output> outputs;
    std::vector<Crtc> crtcs;
    std::vector<Mode> modes;
    // Every monitor, lit or not, in the server's order.
    std::vector<Monitor> monitors;

    // Nothing without RandR 1.5 or when the server does not answer. `markProperty` names the output
    // property whose value is read into Output::mark.
    static std::optional<XcbRandrSnapshot> read(const XcbConnection& connection, xcb_atom_t markProperty);

    const Output* output(xcb_randr_output_t id) const;
    const Crtc* crtc(xcb_randr_crtc_t id) const;
    const Mode* mode(xcb_randr_mode_t id) const;
    // A CRTC that shows nothing and drives no output.
    bool isFree(xcb_randr_crtc_t id) const;
    // How many monitors of lit CRTCs the server would list after one of `id`'s. It lists the primary
    // output's monitor first, then every monitor a client set, then one for each other lit CRTC that no
    // client monitor covers, in the order of the CRTCs.
    int monitorsListedAfter(xcb_randr_crtc_t id) const;
    // The rectangle from the origin that holds every lit CRTC and every monitor with an area.
    Rect extent() const;
};

} // namespace kestrova
