#pragma once

#include "os/capture/ScreenArea.h"
#include "os/x11/XcbConnection.h"

#include <optional>
#include <string>

// What a capture stream needs of the X server. Each check gives the description of what is missing, or
// nothing when the server has it. XFIXES and DAMAGE serve a client only once it has asked their version, so
// their checks come before anything is tracked.
namespace kestrova::XcbCaptureRequirements {

// MIT-SHM, DAMAGE and XFIXES are all there.
std::optional<std::string> extensionsPresent(const XcbConnection& connection);
// MIT-SHM 1.2 at least, for memory passed as a file descriptor.
std::optional<std::string> shmRecentEnough(const XcbConnection& connection);
// XFIXES 2 at least, for regions.
std::optional<std::string> xfixesRecentEnough(const XcbConnection& connection);
// DAMAGE answers its version.
std::optional<std::string> damageRecentEnough(const XcbConnection& connection);
// The screen keeps 8-bit RGB in 32-bit pixels with red in the third byte, as pictures are B, G, R, A bytes.
std::optional<std::string> pixelsAreBgra(const XcbConnection& connection);
// The monitor lies on the screen and has an area.
std::optional<std::string> monitorOnScreen(const XcbConnection& connection, ScreenArea monitor);

} // namespace kestrova::XcbCaptureRequirements
