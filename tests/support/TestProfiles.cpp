/*
 * Makes ICC profiles in memory with LittleCMS and computes reference colours with it. The
 * functions that return bytes build or alter a profile handle and end in saved(), which serialises
 * the profile, fixes its date and closes the handle, so nothing may use the handle after that. The
 * colour functions instead run one value through a transform and close their own handles.
 */
#include "tests/support/TestProfiles.h"

#include <algorithm>
#include <iterator>
#include <lcms2.h>
#include <stdexcept>

namespace kestrova::test {

namespace {

// Returns an open handle that the caller must close, either directly or by passing it to saved().
cmsHPROFILE displayP3() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    // Parameters g, a, b, c, d of LittleCMS's curve type 4: (a * x + b) to the power g from d
    // upwards, and c * x below it. An input of 0.5 gives about 0.214.
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // The three channels share one curve object, so it is freed once; the profile holds its own
    // copy.
    cmsFreeToneCurve(curve);
    if (profile == nullptr) {
        throw std::runtime_error("no Display P3 profile");
    }
    return profile;
}

std::vector<std::uint8_t> saved(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    // With no buffer the call only reports the size needed; the second call writes the bytes.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    // LittleCMS stamps the time a profile was made into its header; a fixed date makes the same profile the
    // same bytes, even when two are made either side of a second's boundary.
    constexpr std::uint8_t fixedDate[12] = {0x07, 0xE8, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}; // 2024-01-01 00:00:00
    // The ICC header keeps its creation date in bytes 24 to 35, as six big-endian 16-bit numbers.
    std::copy(std::begin(fixedDate), std::end(fixedDate), bytes.begin() + 24);
    return bytes;
}

} // namespace

std::vector<std::uint8_t> displayP3ProfileBytes() {
    return saved(displayP3());
}

std::vector<std::uint8_t> displayProfileBytesDescribed(const std::wstring& description) {
    cmsHPROFILE profile = displayP3();
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetWide(text, "en", "US", description.c_str());
    // Replaces the description LittleCMS gave the profile when creating it. The tag keeps its own
    // copy of the text, which can therefore be freed at once.
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    return saved(profile);
}

std::vector<std::uint8_t> displayProfileBytesWithoutDescription() {
    cmsHPROFILE profile = displayP3();
    // Writing no data removes the tag.
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, nullptr);
    return saved(profile);
}

namespace {

// Samples one direction of an sRGB display through a transform, for a lookup table of 16-bit values.
cmsInt32Number sampleThrough(const cmsUInt16Number in[], cmsUInt16Number out[], void* transform) {
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), in, out, 1);
    return 1;
}

// A table of 33 points an axis from `from` to `to`, which LittleCMS samples in 16-bit encodings.
cmsPipeline* tableThrough(cmsHPROFILE from, cmsUInt32Number fromFormat, cmsHPROFILE to,
                          cmsUInt32Number toFormat) {
    cmsHTRANSFORM transform =
        cmsCreateTransform(from, fromFormat, to, toFormat, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, 33, 3, 3, nullptr);
    // Sampling runs to its end inside this call, so the transform has to live until here and can
    // be deleted afterwards.
    cmsStageSampleCLut16bit(table, sampleThrough, transform, 0);
    // Curves that change nothing on either side: the ICC table types have them around the table.
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    // The pipeline owns its stages once they are inserted, so the table is not freed separately.
    cmsPipelineInsertStage(pipeline, cmsAT_END, table);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsDeleteTransform(transform);
    return pipeline;
}

} // namespace

std::vector<std::uint8_t> srgbProfileBytesInTables() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    // Version 4 matches the Lab profile above; version 2 profiles encode 16-bit Lab differently.
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigDisplayClass);
    cmsSetColorSpace(profile, cmsSigRgbData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipeline* toLab = tableThrough(srgb, TYPE_RGB_16, lab, TYPE_Lab_16);
    cmsPipeline* fromLab = tableThrough(lab, TYPE_Lab_16, srgb, TYPE_RGB_16);
    // AToB0 leads from device colour to the connection space, here Lab, and BToA0 leads back, so
    // each needs a table sampled in its own direction.
    cmsWriteTag(profile, cmsSigAToB0Tag, toLab);
    cmsWriteTag(profile, cmsSigBToA0Tag, fromLab);
    cmsPipelineFree(toLab);
    cmsPipelineFree(fromLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return saved(profile);
}

std::vector<std::uint8_t> greyProfileBytes() {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    // LittleCMS creates grey profiles in the display class, so the class has to be changed for
    // this to be no display profile.
    cmsSetDeviceClass(profile, cmsSigInputClass);
    return saved(profile);
}

std::array<double, 3> displayP3ToSrgb(std::array<double, 3> rgb) {
    cmsHPROFILE source = displayP3();
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform =
        cmsCreateTransform(source, TYPE_RGB_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    std::array<double, 3> out{};
    cmsDoTransform(transform, rgb.data(), out.data(), 1);
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    // Transforms on doubles are not limited to 0 to 1, and Display P3 holds colours that sRGB
    // cannot show: pure P3 red comes out with red above 1 and green and blue below 0.
    for (double& channel : out) {
        channel = channel < 0 ? 0 : (channel > 1 ? 1 : channel);
    }
    return out;
}

std::array<int, 3> displayP3ToSrgb8(std::array<int, 3> rgb) {
    const std::array<double, 3> out = displayP3ToSrgb({rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0});
    // Adding 0.5 before the cast rounds to nearest, so 0.5 becomes 128; the clipping already done
    // keeps the results within 0 to 255.
    return {static_cast<int>(out[0] * 255 + 0.5), static_cast<int>(out[1] * 255 + 0.5),
            static_cast<int>(out[2] * 255 + 0.5)};
}

} // namespace kestrova::test
