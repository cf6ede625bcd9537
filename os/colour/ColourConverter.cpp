/*
 * Builds the conversion from a display's colours to Display P3 once, in the constructor, and then
 * rewrites rectangles of BGRA pixels in place with it. The constructor needs a working LittleCMS
 * transform even when it also builds the faster tables; convert takes the tables whenever they
 * exist. Both live in State, which convert only reads, so bands of rows can be handed to several
 * threads. A source profile that cannot be used gives way to sRGB, and only failing to make a
 * context or to link that fallback counts as a programming error.
 */
#include "os/colour/ColourConverter.h"

#include "core/platform/ProgrammingError.h"
#include "os/colour/MatrixShaperTransform.h"

#include <algorithm>
#include <lcms2.h>

namespace kestrova {

namespace {

// Rows per task: large enough that the handing out costs nothing next to the work.
constexpr int rowsPerTask = 32;

void silentErrors(cmsContext, cmsUInt32Number, const char*) {}

// Returns null when the curve or the profile cannot be made; otherwise the caller closes the
// profile.
cmsHPROFILE makeDisplayP3(cmsContext context) {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    // The sRGB transfer curve, which Display P3 shares.
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    // Type 4 takes its parameters in the order g, a, b, c, d: (a·x + b)^g from d upwards and c·x
    // below it. An encoded 0.04045 therefore gives about 0.0031 on either side of the join.
    cmsToneCurve* curve = cmsBuildParametricToneCurve(context, 4, srgbCurve);
    if (curve == nullptr) {
        return nullptr;
    }
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfileTHR(context, &white, &primaries, curves);
    // The profile keeps its own copies of the curve, and the array holds one pointer three times,
    // so it is freed exactly once.
    cmsFreeToneCurve(curve);
    return profile;
}

// Null tells the constructor to fall back to sRGB; any other handle is the caller's to close.
cmsHPROFILE openRgbDisplayProfile(cmsContext context, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return nullptr;
    }
    cmsHPROFILE profile =
        cmsOpenProfileFromMemTHR(context, bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    if (profile == nullptr) {
        return nullptr;
    }
    // A profile can open and still describe a printer or CMYK data, which the BGRA pixel format of
    // the transform would not match.
    if (cmsGetColorSpace(profile) != cmsSigRgbData || cmsGetDeviceClass(profile) != cmsSigDisplayClass) {
        cmsCloseProfile(profile);
        return nullptr;
    }
    return profile;
}

} // namespace

struct ColourConverter::State {
    cmsContext context = nullptr;
    cmsHTRANSFORM transform = nullptr;
    std::unique_ptr<MatrixShaperTransform> tables;

    ~State() {
        // The transform was made in the context, so it has to go first.
        if (transform != nullptr) {
            cmsDeleteTransform(transform);
        }
        if (context != nullptr) {
            cmsDeleteContext(context);
        }
    }
};

ColourConverter::ColourConverter(std::span<const std::uint8_t> sourceProfile, Method method)
    : state_(std::make_unique<State>()) {
    // A context of our own keeps the silent handler from changing how the rest of the process hears of
    // errors.
    state_->context = cmsCreateContext(nullptr, nullptr);
    if (state_->context == nullptr) {
        programmingError("LittleCMS cannot make a context");
    }
    // Set before any profile is opened, so that malformed bytes are already met by the silent
    // handler.
    cmsSetLogErrorHandlerTHR(state_->context, silentErrors);

    cmsHPROFILE source = openRgbDisplayProfile(state_->context, sourceProfile);
    // Noted now because source is replaced by the sRGB profile just below.
    sourceIsSrgb_ = source == nullptr;
    if (source == nullptr) {
        source = cmsCreate_sRGBProfileTHR(state_->context);
    }
    cmsHPROFILE destination = makeDisplayP3(state_->context);
    if (source != nullptr && destination != nullptr) {
        // No cache: the one-pixel cache is shared state, and bands are converted on several threads at once.
        state_->transform =
            cmsCreateTransformTHR(state_->context, source, TYPE_BGRA_8, destination, TYPE_BGRA_8,
                                  INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    }
    // Retried only for a supplied profile: if sRGB itself failed to link, a second attempt would
    // be the same one.
    if (state_->transform == nullptr && !sourceIsSrgb_) {
        // The profile opened but cannot be linked (a broken tag): treat the display as sRGB after all.
        cmsCloseProfile(source);
        source = cmsCreate_sRGBProfileTHR(state_->context);
        sourceIsSrgb_ = true;
        if (source != nullptr && destination != nullptr) {
            state_->transform =
                cmsCreateTransformTHR(state_->context, source, TYPE_BGRA_8, destination, TYPE_BGRA_8,
                                      INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
        }
    }
    // A transform exists only if both profiles do, and source is by now the profile really in use,
    // so the tables describe the same conversion. They must be built before the profiles are
    // closed, since their curves are read from them.
    if (state_->transform != nullptr && method == Method::fastest) {
        state_->tables = MatrixShaperTransform::between(source, destination);
    }
    if (source != nullptr) {
        cmsCloseProfile(source);
    }
    if (destination != nullptr) {
        cmsCloseProfile(destination);
    }
    if (state_->transform == nullptr) {
        programmingError("LittleCMS cannot link sRGB to Display P3");
    }
}

ColourConverter::~ColourConverter() = default;

bool ColourConverter::usesTables() const {
    return state_->tables != nullptr;
}

// The rectangle is not checked against the buffer; the caller guarantees that it lies inside. An
// empty or negative size does nothing.
void ColourConverter::convert(std::uint8_t* pixels, std::size_t bytesPerRow, int x, int y, int width,
                              int height, ParallelFor* loop) const {
    if (width <= 0 || height <= 0) {
        return;
    }
    // With 400 bytes per row, x = 10 and y = 2 start at byte 2 · 400 + 10 · 4 = 840.
    std::uint8_t* origin =
        pixels + static_cast<std::size_t>(y) * bytesPerRow + static_cast<std::size_t>(x) * 4;
    const auto rows = [&](int first, int count) {
        std::uint8_t* start = origin + static_cast<std::size_t>(first) * bytesPerRow;
        if (state_->tables) {
            for (int row = 0; row < count; ++row) {
                state_->tables->convertRow(start + static_cast<std::size_t>(row) * bytesPerRow,
                                           static_cast<std::size_t>(width));
            }
            return;
        }
        // Source and destination are the same memory with the same stride. The plane strides are 0
        // because the channels are interleaved.
        cmsDoTransformLineStride(state_->transform, start, start, static_cast<cmsUInt32Number>(width),
                                 static_cast<cmsUInt32Number>(count),
                                 static_cast<cmsUInt32Number>(bytesPerRow),
                                 static_cast<cmsUInt32Number>(bytesPerRow), 0, 0);
    };
    // Rounded up so that a short last band gets its own task: 70 rows make 3 tasks of 32, 32 and 6
    // rows.
    const int tasks = (height + rowsPerTask - 1) / rowsPerTask;
    if (loop == nullptr || tasks == 1) {
        rows(0, height);
        return;
    }
    // The lambdas capture locals by reference, so this relies on run returning only after the
    // tasks have finished. Bands share no rows, so no two tasks write the same pixels.
    loop->run(static_cast<std::size_t>(tasks), [&](std::size_t task) {
        const int first = static_cast<int>(task) * rowsPerTask;
        rows(first, std::min(rowsPerTask, height - first));
    });
}

} // namespace kestrova
