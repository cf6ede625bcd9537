#version 330 core
// cursorFragment: the pointer image with its alpha, blended as premultiplied alpha over the picture.

in VertexOut {
    vec2 uv;
} vertexOut;

uniform sampler2D cursorImage; // unit 0

out vec4 colour;

void main() {
    colour = texture(cursorImage, vertexOut.uv);
}
