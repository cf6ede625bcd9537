#version 330 core
// tileVertex: one 64x64 tile of the composed picture per instance, as a four-vertex triangle strip over the
// tile's place in the picture texture (row 0 of the picture at texel row 0).

layout(location = 0) in uint tileIndex; // one per instance

uniform int tilesX;
uniform usampler2D mask; // one texel a tile, not 0 = the tile shows its exact pixels

flat out uint exactTile;

void main() {
    ivec2 tile = ivec2(int(tileIndex) % tilesX, int(tileIndex) / tilesX);
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    vec2 size = vec2(textureSize(mask, 0) * 64);
    vec2 at = (vec2(tile * 64) + corner * 64.0) / size;
    gl_Position = vec4(at * 2.0 - 1.0, 0.0, 1.0);
    // Read once a tile here rather than once a pixel, and the same for all of the tile's pixels.
    exactTile = texelFetch(mask, tile, 0).r;
}
