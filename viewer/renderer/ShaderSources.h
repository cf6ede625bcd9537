#pragma once

namespace kestrova::ShaderSources {

// The renderer's GLSL sources, carried as text and compiled when the graphics context starts.
extern const char* const quadVertex;     // vertex shader of every quad
extern const char* const frameFragment;  // fragment shader of the picture
extern const char* const cursorFragment; // fragment shader of the pointer

} // namespace kestrova::ShaderSources
