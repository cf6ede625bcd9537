#pragma once

#include "core/messages/Hello.h"
#include "viewer/app/ScreenDescription.h"
#include "viewer/app/ViewerOptions.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova {

// The Hello that describes this viewer's screen to the host: the native pixel size (the largest native
// mode, else the largest mode whose points are its pixels, else the frame times its scale) or the size
// the options ask for, the scale (2 from a width of 3840 up unless the options say), both rounded down to
// a multiple of the scale, the millimetres, the computer's name ("iMac" without one), the features the
// options leave on, and the running build.
Hello makeHello(const ScreenDescription& screen, const ViewerOptions& options,
                const std::optional<std::string>& computerName, std::uint32_t build);

} // namespace kestrova
