#version 330 core
// The picture as one quad straight from the tile textures, each pixel choosing BC7 or exact by its tile's mask
// entry and converting its colour: what the screen showed before the picture was composed once per tile,
// kept as the reference the composed picture is held to.

in VertexOut {
    vec2 uv;
} vertexOut;

uniform sampler2D picture;      // unit 0: BC7 tiles
uniform sampler2D exactPicture; // unit 1: exact tiles (the BC7 texture again while there are none)
uniform usampler2D mask;        // unit 2: one texel a tile, not 0 = the tile shows its exact pixels
uniform sampler3D colourTable;  // unit 3: Display P3 to the screen, red along the width
uniform sampler1D screenCurves; // unit 4: the screen's value of each channel by the cube root of its light
uniform bool convertColour;
uniform bool throughCurves;     // the screen is one of primaries and curves: matrix and curves, no table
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

void main() {
    vec2 uv = vertexOut.uv;
    ivec2 size = textureSize(picture, 0);
    ivec2 tile = clamp(ivec2(uv * vec2(size)) / 64, ivec2(0), textureSize(mask, 0) - 1);

    // The exact texture still holds tiles that have gone back to BC7 since; reading between texels must
    // stay within this tile's own.
    vec2 first = (vec2(tile * 64) + 0.5) / vec2(size);
    vec2 last = (vec2(tile * 64 + 63) + 0.5) / vec2(size);
    vec3 exact = texture(exactPicture, clamp(uv, first, last)).rgb;
    // Both are read outside the choice, where texture lookups are well defined.
    vec3 blocks = texture(picture, uv).rgb;
    vec3 rgb = texelFetch(mask, tile, 0).r != 0u ? exact : blocks;

    if (convertColour && throughCurves) {
        rgb = onScreen(clamp(toScreen * displayP3Light(rgb), 0.0, 1.0));
    } else if (convertColour) {
        float points = float(textureSize(colourTable, 0).x);
        rgb = texture(colourTable, rgb * ((points - 1.0) / points) + 0.5 / points).rgb;
    }
    colour = vec4(rgb, 1.0);
}
