#version 330 core
// quadVertex: one quad as a four-vertex triangle strip, placed by the quad record.

struct Quad {
    vec4 rect; // x, y of the top-left corner in normalised device coordinates, then width and height
    vec4 uv;   // u, v of the top-left corner, then width and height in texture coordinates
};

uniform Quad quad;

out VertexOut {
    vec2 uv;
} vertexOut;

void main() {
    // Vertices 0 to 3: top-left, top-right, bottom-left, bottom-right.
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    gl_Position = vec4(quad.rect.x + corner.x * quad.rect.z, quad.rect.y - corner.y * quad.rect.w, 0.0, 1.0);
    vertexOut.uv = quad.uv.xy + corner * quad.uv.zw;
}
