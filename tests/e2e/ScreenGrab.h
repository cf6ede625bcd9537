#pragma once

#include "os/display/Geometry.h"
#include "tests/support/TestPictures.h"

#include <optional>
#include <string>

namespace kestrova::test {

// What an X server shows: a rectangle of its root window read back as BGRA (alpha set opaque), and the
// area of a monitor that appears on it.
namespace ScreenGrab {

// Nothing when the server does not answer.
std::optional<TestPicture> read(const std::string& display, int x, int y, int width, int height);

// The area of the first RandR monitor that does not start at the origin (the one a host lights beside the
// existing ones) with the given size; nothing while there is none.
std::optional<Rect> monitorBeside(const std::string& display, int width, int height);

} // namespace ScreenGrab

} // namespace kestrova::test
