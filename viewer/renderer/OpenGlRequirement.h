#pragma once

#include <optional>
#include <string>

namespace kestrova::OpenGlRequirement {

// What the renderer needs of the graphics driver: OpenGL 3.3 core and BC7 textures, which are the BPTC
// extension before OpenGL 4.2 and part of the core after it. Absent when a context of that version with
// that extension (or without it, when the version has it) suffices, else the text to show the user.
std::optional<std::string> shortfall(int majorVersion, int minorVersion, bool hasBptcExtension);

// Why the viewer cannot draw at all: no context could be had.
std::string missingText();

} // namespace kestrova::OpenGlRequirement
