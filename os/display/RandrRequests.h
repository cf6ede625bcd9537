#pragma once

#include "os/display/Geometry.h"
#include "os/display/ModeTiming.h"
#include "os/x11/XcbConnection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <xcb/randr.h>

namespace kestrova::RandrRequests {

// Single RandR requests, each checked: true (or a value) only when the server carried it out.

std::optional<xcb_randr_mode_t> createMode(const XcbConnection& connection, const std::string& name,
                                           const ModeTiming& timing);
bool destroyMode(const XcbConnection& connection, xcb_randr_mode_t mode);
bool addOutputMode(const XcbConnection& connection, xcb_randr_output_t output, xcb_randr_mode_t mode);
bool deleteOutputMode(const XcbConnection& connection, xcb_randr_output_t output, xcb_randr_mode_t mode);

// Lights the CRTC with the mode on the outputs at (x, y), or turns it off with mode XCB_NONE and no
// outputs. Asks for the current configuration time itself.
bool setCrtc(const XcbConnection& connection, xcb_randr_crtc_t crtc, int x, int y, xcb_randr_mode_t mode,
             const std::vector<xcb_randr_output_t>& outputs);

bool setScreenSize(const XcbConnection& connection, int width, int height, int widthMM, int heightMM);

bool setMonitor(const XcbConnection& connection, xcb_atom_t name,
                const std::vector<xcb_randr_output_t>& outputs, const Rect& area, int widthMM, int heightMM);
bool deleteMonitor(const XcbConnection& connection, xcb_atom_t name);

// A 32-bit INTEGER output property of one value.
bool setOutputValue(const XcbConnection& connection, xcb_randr_output_t output, xcb_atom_t property,
                    std::uint32_t value);
bool deleteOutputProperty(const XcbConnection& connection, xcb_randr_output_t output, xcb_atom_t property);

} // namespace kestrova::RandrRequests
