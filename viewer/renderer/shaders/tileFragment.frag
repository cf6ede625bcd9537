#version 330 core
// tileFragment: one pixel of the composed picture from the one texture its tile's mask entry chooses, BC7
// blocks or exact pixels, optionally converted from Display P3 to the screen's colour.

flat in uint exactTile;

uniform sampler2D picture;      // unit 0: BC7 tiles
uniform sampler2D exactPicture; // unit 1: exact tiles (the BC7 texture again while there are none)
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
    // The composed picture and the tile textures share their texels one for one.
    ivec2 texel = ivec2(gl_FragCoord.xy);
    vec3 rgb = exactTile != 0u ? texelFetch(exactPicture, texel, 0).rgb : texelFetch(picture, texel, 0).rgb;

    if (convertColour && throughCurves) {
        rgb = onScreen(clamp(toScreen * displayP3Light(rgb), 0.0, 1.0));
    } else if (convertColour) {
        float points = float(textureSize(colourTable, 0).x);
        rgb = texture(colourTable, rgb * ((points - 1.0) / points) + 0.5 / points).rgb;
    }
    colour = vec4(rgb, 1.0);
}
