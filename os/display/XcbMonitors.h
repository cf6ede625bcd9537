#pragma once

#include "os/display/DisplayInfo.h"
#include "os/x11/XcbConnection.h"

#include <optional>
#include <vector>

namespace kestrova::XcbMonitors {

// The server's RandR 1.5 monitors as displays, in the server's order; nothing without RandR 1.5 or when the
// server does not answer. The main display is the primary monitor, else the first lit one that is not a
// virtual display of ours (none when only ours are lit).
std::optional<std::vector<DisplayInfo>> query(const XcbConnection& connection);

// Only the bounds of one lit monitor, in one round trip, for callers that ask many times a second;
// nothing when it is not lit or the server does not answer.
std::optional<Rect> bounds(const XcbConnection& connection, std::uint32_t displayID);

} // namespace kestrova::XcbMonitors
