#pragma once

namespace kestrova {

// A rectangle in doubles: drawable pixels (origin top-left) or texture coordinates.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const Rect&, const Rect&) = default;
};

// What the vertex shader needs for one quad: where it lies in normalised device coordinates and which part
// of its texture it shows. Eight floats, as the shader takes them.
struct Quad {
    // x and y of the top-left corner in normalised device coordinates, then width and height in
    // normalised device units.
    float rect[4] = {};
    // u and v of the top-left corner, then width and height in texture coordinates.
    float uv[4] = {};
};

} // namespace kestrova
