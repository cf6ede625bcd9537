#pragma once

namespace kestrova::ShaderSources {

// The renderer's GLSL sources, carried as text and compiled when the graphics context starts.
extern const char* const quadVertex;     // vertex shader of the quads on the screen
extern const char* const frameFragment;  // fragment shader of the composed picture on the screen
extern const char* const cursorFragment; // fragment shader of the pointer
extern const char* const tileVertex;     // vertex shader of the tiles drawn into the composed picture
extern const char* const tileFragment;   // fragment shader of those tiles: texture choice and colour

} // namespace kestrova::ShaderSources
