#pragma once

#include <optional>
#include <string>

namespace kestrova::GlProbe {

// Whether this machine's graphics can run the renderer: makes an offscreen OpenGL 3.3 core context, checks
// for BC7 (BPTC) textures and compiles the renderer's programs. Absent when all is well, else the reason to
// show the user. Needs the application object; main thread.
std::optional<std::string> run();

} // namespace kestrova::GlProbe
