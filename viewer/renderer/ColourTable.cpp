/*
 * Works out through LittleCMS how Display P3 colours become screen colours. It tries a transform
 * to the given screen profile and falls back to sRGB when the profile is unusable or no transform
 * can be made. A regular grid of colours then goes through the chosen transform to fill the table,
 * which happens even when a shaper was found too. All LittleCMS objects live for one call and
 * belong to one context that must outlast them.
 */
#include "viewer/renderer/ColourTable.h"

#include "core/platform/ProgrammingError.h"
#include "os/colour/MatrixShaperProfile.h"

#include <algorithm>
#include <cmath>
#include <lcms2.h>
#include <memory>

namespace kestrova {

namespace {

// Its own context with a silent error handler: a screen profile is outside input, and LittleCMS must not
// write to standard error about it.
struct Context {
    cmsContext handle = cmsCreateContext(nullptr, nullptr);
    Context() {
        if (handle == nullptr) {
            programmingError("no colour management context");
        }
        cmsSetLogErrorHandlerTHR(handle, [](cmsContext, cmsUInt32Number, const char*) {});
    }
    ~Context() { cmsDeleteContext(handle); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

Profile displayP3(cmsContext context) {
    // D65 white, the DCI-P3 primaries and the sRGB tone curve.
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    // LittleCMS curve type 4 takes g, a, b, c, d: (a·x + b)^g from d upwards and c·x below it. An
    // input of 1 gives (1/1.055 + 0.055/1.055)^2.4 = 1.
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(context, 4, srgbCurve);
    if (curve == nullptr) {
        programmingError("no tone curve for Display P3");
    }
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Profile profile(cmsCreateRGBProfileTHR(context, &white, &primaries, curves));
    // The profile keeps its own copy of the curve, so ours is freed here, before the check,
    // whether or not the profile was made.
    cmsFreeToneCurve(curve);
    if (!profile) {
        programmingError("no Display P3 profile");
    }
    return profile;
}

// Null for no bytes, bytes that do not parse, a colour space other than RGB or a class other than
// display; a printer's CMYK profile is turned down this way.
Profile screenProfile(cmsContext context, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return nullptr;
    }
    Profile profile(
        cmsOpenProfileFromMemTHR(context, bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    if (!profile || cmsGetColorSpace(profile.get()) != cmsSigRgbData ||
        cmsGetDeviceClass(profile.get()) != cmsSigDisplayClass) {
        return nullptr;
    }
    return profile;
}

// Empty when either profile has no matrix and curves, no matrix joins the two, or a screen curve
// cannot be reversed; the caller is then left with the table alone.
std::optional<ColourTable::Shaper> shaperBetween(cmsHPROFILE source, cmsHPROFILE screen) {
    const auto from = MatrixShaperProfile::of(source);
    const auto to = MatrixShaperProfile::of(screen);
    const auto toScreen = from && to ? from->matrixTo(*to) : std::nullopt;
    if (!toScreen) {
        return std::nullopt;
    }
    ColourTable::Shaper shaper;
    shaper.toScreen = *toScreen;
    constexpr auto size = static_cast<std::size_t>(ColourTable::curveSize);
    shaper.curves.resize(size * 3);
    for (std::size_t channel = 0; channel < 3; ++channel) {
        // The profile's curve leads from screen value to linear light; the shaper needs the
        // opposite direction.
        std::unique_ptr<cmsToneCurve, void (*)(cmsToneCurve*)> reversed(
            cmsReverseToneCurve(to->curve(channel)), cmsFreeToneCurve);
        if (!reversed) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < size; ++i) {
            // Entry 41 has a root of about 0.01 and so stands for a linear light of about
            // 0.000001; entry 2048 stands for about 0.125. A reader must take the cube root of the
            // light to find its entry.
            const double root = static_cast<double>(i) / static_cast<double>(size - 1);
            // Clamped before the conversion to 16 bits: a value of 1.01 would come to 66190 and
            // wrap round to 654, nearly black.
            const float value = std::clamp(
                cmsEvalToneCurveFloat(reversed.get(), static_cast<float>(root * root * root)), 0.0F, 1.0F);
            shaper.curves[i * 3 + channel] = static_cast<std::uint16_t>(std::lround(value * 65535.0F));
        }
    }
    return shaper;
}

} // namespace

ColourTable ColourTable::fromDisplayP3(std::span<const std::uint8_t> screenProfileBytes) {
    // Declared first so that it is destroyed last, after the profiles and the transform made in
    // it.
    const Context context;
    const Profile source = displayP3(context.handle);
    ColourTable table;
    Transform transform;
    if (Profile screen = screenProfile(context.handle, screenProfileBytes)) {
        transform.reset(cmsCreateTransformTHR(context.handle, source.get(), TYPE_RGB_16, screen.get(),
                                              TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC, 0));
        // Cleared only when a transform to the given profile exists, so a valid sRGB profile
        // clears it too. The screen profile closes at the end of this block; the transform does
        // not need it any more.
        table.screenIsSrgb_ = !transform;
        if (transform) {
            table.shaper_ = shaperBetween(source.get(), screen.get());
        }
    }
    if (!transform) {
        const Profile srgb(cmsCreate_sRGBProfileTHR(context.handle));
        if (!srgb) {
            programmingError("no sRGB profile");
        }
        transform.reset(cmsCreateTransformTHR(context.handle, source.get(), TYPE_RGB_16, srgb.get(),
                                              TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC, 0));
        if (!transform) {
            programmingError("no transform from Display P3 to sRGB");
        }
        table.shaper_ = shaperBetween(source.get(), srgb.get());
    }

    constexpr int points = size * size * size;
    std::vector<std::uint16_t> grid(static_cast<std::size_t>(points) * 3);
    std::size_t at = 0;
    for (int blue = 0; blue < size; ++blue) {
        for (int green = 0; green < size; ++green) {
            for (int red = 0; red < size; ++red) {
                for (const int step : {red, green, blue}) {
                    // Spreads the steps over the full 16 bits, rounded to nearest: step 1 gives
                    // (65535 + 16) / 32 = 2048 and step 32 gives 65535.
                    grid[at++] = static_cast<std::uint16_t>((step * 65535 + (size - 1) / 2) / (size - 1));
                }
            }
        }
    }
    table.entries_.resize(grid.size());
    // The count is in colours, not numbers: 35937 points fill 107811 entries, which must be there
    // before LittleCMS writes to them.
    cmsDoTransform(transform.get(), grid.data(), table.entries_.data(), points);
    return table;
}

} // namespace kestrova
