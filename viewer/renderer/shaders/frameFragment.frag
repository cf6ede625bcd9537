#version 330 core
// frameFragment: the composed picture, already in the screen's colour, placed and scaled on the screen.

in VertexOut {
    vec2 uv;
} vertexOut;

uniform sampler2D picture; // unit 0: the composed picture

out vec4 colour;

void main() {
    colour = vec4(texture(picture, vertexOut.uv).rgb, 1.0);
}
