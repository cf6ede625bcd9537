#version 330 core
// frameFragment: the composed picture, already in the screen's colour, placed and scaled on the screen.

in VertexOut {
    vec2 uv;
} vertexOut;

uniform sampler2D picture; // unit 0: the composed picture

out vec4 colour;

void main() {
    // The picture has one level, so this is the plain filtered read. Written so, Mesa's software renderer
    // does not take it for a copy it can do with its own faster filter: that filter rounds differently
    // (by up to 3 levels) and, for a picture kept in BGRA order, can swap red and blue.
    colour = vec4(textureLod(picture, vertexOut.uv, 0.0).rgb, 1.0);
}
