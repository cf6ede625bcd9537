#version 330 core
// tileFragment: one pixel of the composed picture from what its tile's mask entry chooses, BC7 blocks or
// exact pixels, optionally converted from Display P3 to the screen's colour.
//
// Built in variants, with these set after the version line: SOURCE (0: as the mask says, exact pixels or the
// BC7 texture; 1: as the mask says, exact pixels or the BC7 blocks decoded here, for tiles of the two modes
// the host writes; 2: always the pixels in the exact texture's place, exact or decoded beforehand) and
// CONVERSION (0: none, 1: matrix and the screen's curves, 2: the colour table). A software renderer runs
// both sides of a branch, so what a variant does not need is not there at all.

flat in uint exactTile;

uniform sampler2D picture;      // unit 0: BC7 tiles
uniform usampler2D blocks;      // unit 5: the same BC7 tiles, four texels of one word a 4x4 block
uniform sampler2D exactPicture; // unit 1: exact tiles, or pixels decoded beforehand
uniform sampler3D colourTable;  // unit 3: Display P3 to the screen, red along the width
uniform sampler1D screenCurves; // unit 4: the screen's value of each channel by the cube root of its light
uniform mat3 toScreen;          // Display P3's linear light to the screen's

out vec4 colour;

// Display P3 shares sRGB's tone curve.
vec3 displayP3Light(vec3 value) {
    return mix(value / 12.92, pow((value + 0.055) / 1.055, vec3(2.4)), greaterThan(value, vec3(0.04045)));
}

vec3 onScreen(vec3 light) {
    float points = float(textureSize(screenCurves, 0));
    vec3 at = pow(light, vec3(1.0 / 3.0)) * ((points - 1.0) / points) + 0.5 / points;
    return vec3(texture(screenCurves, at.r).r, texture(screenCurves, at.g).g, texture(screenCurves, at.b).b);
}

// The two BC7 modes the host writes, decoded here: a software renderer decodes a block for every texel it
// reads from a BC7 texture, many times slower. Tiles with blocks of other modes are composed by the
// variant that reads the BC7 texture.

// The 64 two-subset partitions (bit k puts pixel k = x + 4y in subset 1) with their subset 1 anchor pixel
// in bits 16 to 19.
const uint partitions[64] = uint[64](
    0xFCCCCu, 0xF8888u, 0xFEEEEu, 0xFECC8u, 0xFC880u, 0xFFEECu,
    0xFFEC8u, 0xFEC80u, 0xFC800u, 0xFFFECu, 0xFFE80u, 0xFE800u,
    0xFFFE8u, 0xFFF00u, 0xFFFF0u, 0xFF000u, 0xFF710u, 0x2008Eu,
    0x87100u, 0x208CEu, 0x2008Cu, 0x87310u, 0x83100u, 0xF8CCEu,
    0x2088Cu, 0x83110u, 0x26666u, 0x2366Cu, 0x817E8u, 0x80FF0u,
    0x2718Eu, 0x2399Cu, 0xFAAAAu, 0xFF0F0u, 0x65A5Au, 0x833CCu,
    0x23C3Cu, 0x855AAu, 0xF9696u, 0xFA55Au, 0x273CEu, 0x813C8u,
    0x2324Cu, 0x23BDCu, 0x26996u, 0xFC33Cu, 0xF9966u, 0x60660u,
    0x60272u, 0x204E4u, 0x64E40u, 0x82720u, 0xFC936u, 0xF936Cu,
    0x239C6u, 0x2639Cu, 0xF9336u, 0xF9CC6u, 0xF817Eu, 0xFE718u,
    0xFCCF0u, 0x20FCCu, 0x27744u, 0xFEE22u);

// Bits [at, at + count) of the block, count at most 8, bit 0 the lowest bit of the first word.
uint blockBits(uvec4 block, int at, int count) {
    int word = at >> 5;
    int shift = at & 31;
    uint value = block[word] >> shift;
    if (shift + count > 32) {
        value |= block[min(word + 1, 3)] << (32 - shift);
    }
    return value & ((1u << count) - 1u);
}

uint weight4(uint index) {
    const uint weights[16] = uint[16](0u, 4u, 9u, 13u, 17u, 21u, 26u, 30u, 34u, 38u, 43u, 47u, 51u, 55u, 60u, 64u);
    return weights[index];
}

uint weight3(uint index) {
    const uint weights[8] = uint[8](0u, 9u, 18u, 27u, 37u, 46u, 55u, 64u);
    return weights[index];
}

uvec3 interpolate(uvec3 first, uvec3 second, uint weight) {
    return ((64u - weight) * first + weight * second + 32u) >> 6;
}

vec3 decodeBlock(uvec4 block, int pixel) {
    uvec3 first;
    uvec3 second;
    uint weight;
    if ((block.x & 0x7Fu) == 0x40u) {
        // Mode 6: one subset, 7-bit endpoints with a bit each, 4-bit indices (3 for pixel 0).
        uvec3 low = uvec3(blockBits(block, 7, 7), blockBits(block, 21, 7), blockBits(block, 35, 7));
        uvec3 high = uvec3(blockBits(block, 14, 7), blockBits(block, 28, 7), blockBits(block, 42, 7));
        first = (low << 1) | blockBits(block, 63, 1);
        second = (high << 1) | blockBits(block, 64, 1);
        weight = weight4(pixel == 0 ? blockBits(block, 65, 3) : blockBits(block, 64 + 4 * pixel, 4));
    } else if ((block.x & 3u) == 2u) {
        // Mode 1: two subsets, 6-bit endpoints with a bit shared by each subset, 3-bit indices (2 for each
        // subset's anchor pixel).
        uint shape = partitions[blockBits(block, 2, 6)];
        int anchor = int(shape >> 16);
        int subset = int((shape >> pixel) & 1u);
        uint shared = blockBits(block, 80 + subset, 1);
        int endpoint = 2 * subset;
        uvec3 low = uvec3(blockBits(block, 8 + 6 * endpoint, 6), blockBits(block, 32 + 6 * endpoint, 6),
                          blockBits(block, 56 + 6 * endpoint, 6));
        uvec3 high = uvec3(blockBits(block, 14 + 6 * endpoint, 6), blockBits(block, 38 + 6 * endpoint, 6),
                           blockBits(block, 62 + 6 * endpoint, 6));
        low = (low << 1) | shared;
        high = (high << 1) | shared;
        first = (low << 1) | (low >> 6);
        second = (high << 1) | (high >> 6);
        int at = 82 + 3 * pixel - (pixel > 0 ? 1 : 0) - (pixel > anchor ? 1 : 0);
        weight = weight3(blockBits(block, at, pixel == 0 || pixel == anchor ? 2 : 3));
    } else {
        return vec3(0.0);
    }
    return vec3(interpolate(first, second, weight)) / 255.0;
}

// One word a texel rather than four: a software renderer reads such texels many times faster.
uvec4 blockAt(ivec2 block) {
    ivec2 first = ivec2(block.x * 4, block.y);
    return uvec4(texelFetch(blocks, first, 0).r, texelFetch(blocks, first + ivec2(1, 0), 0).r,
                 texelFetch(blocks, first + ivec2(2, 0), 0).r, texelFetch(blocks, first + ivec2(3, 0), 0).r);
}

void main() {
    // The composed picture and the tile textures share their texels one for one.
    ivec2 texel = ivec2(gl_FragCoord.xy);
    vec3 rgb;
#if SOURCE == 2
    rgb = texelFetch(exactPicture, texel, 0).rgb;
#else
    if (exactTile != 0u) {
        rgb = texelFetch(exactPicture, texel, 0).rgb;
    } else {
#if SOURCE == 1
        rgb = decodeBlock(blockAt(texel / 4), (texel.x & 3) + 4 * (texel.y & 3));
#else
        rgb = texelFetch(picture, texel, 0).rgb;
#endif
    }
#endif

#if CONVERSION == 1
    rgb = onScreen(clamp(toScreen * displayP3Light(rgb), 0.0, 1.0));
#elif CONVERSION == 2
    float points = float(textureSize(colourTable, 0).x);
    rgb = texture(colourTable, rgb * ((points - 1.0) / points) + 0.5 / points).rgb;
#endif
    colour = vec4(rgb, 1.0);
}
