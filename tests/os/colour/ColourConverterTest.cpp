/*
 * Checks ColourConverter, which turns B, G, R, A pixels from a screen's profile into Display P3 in
 * place. The helpers build ICC profiles with LittleCMS and hand them over as bytes; the tests then
 * compare converted pixels with known values, with the converter's own LittleCMS path or with
 * another converter. They also check which path a profile leads to, that unusable profiles fall
 * back to sRGB, and that a conversion shared out on a thread pool gives the same bytes as one
 * without and stays inside its rectangle.
 */
#include "os/colour/ColourConverter.h"

#include "os/dispatch/ThreadPool.h"

#include <cstdlib>
#include <iostream>
#include <lcms2.h>
#include <random>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Takes over the profile and closes it, so callers must not use the handle again. The first call
// has no buffer and reports the size; the second writes the bytes.
std::vector<std::uint8_t> saved(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// Joins the Display P3 primaries and a D65 white to the sRGB curve: a power of 2.4 from 0.04045 on
// and a line of slope 1 / 12.92 below. The one curve object serves three channels and is freed
// once.
std::vector<std::uint8_t> displayP3Bytes() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const cmsFloat64Number curve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* tone = cmsBuildParametricToneCurve(nullptr, 4, curve);
    cmsToneCurve* curves[3] = {tone, tone, tone};
    auto bytes = saved(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(tone);
    return bytes;
}

// Takes over the tone curve and frees it, which lets callers create it in the argument list. The
// white point is fixed at D65.
std::vector<std::uint8_t> matrixShaperBytes(cmsCIExyYTRIPLE primaries, cmsToneCurve* tone) {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsToneCurve* curves[3] = {tone, tone, tone};
    auto bytes = saved(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(tone);
    return bytes;
}

// An sRGB display described by a table (A2B0) besides its matrix and curves: LittleCMS prefers the table.
std::vector<std::uint8_t> tableBasedSrgbBytes() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    // Supplies the values for the table. The XYZ profile can be closed once the transform exists,
    // while the sRGB one stays open to receive the tag.
    cmsHTRANSFORM toXyz =
        cmsCreateTransform(srgb, TYPE_RGB_16, xyz, TYPE_XYZ_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsCloseProfile(xyz);
    cmsPipeline* table = cmsPipelineAlloc(nullptr, 3, 3);
    // 17 points along each of three axes make 4913 nodes.
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 17, 3, 3, nullptr);
    // Calls the function once per node. It is a plain C callback and cannot capture, so the
    // transform comes in through the last pointer; returning 0 would stop the sampling.
    cmsStageSampleCLut16bit(
        grid,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* transform) -> cmsInt32Number {
            cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), in, out, 1);
            return 1;
        },
        toXyz, 0);
    // Curves either side, as the tag's layout asks for.
    cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    // From here on the pipeline owns the grid, and freeing the pipeline frees both.
    cmsPipelineInsertStage(table, cmsAT_END, grid);
    cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    // The profile keeps its own copy of the table, so the pipeline can be freed right after.
    cmsWriteTag(srgb, cmsSigAToB0Tag, table);
    cmsPipelineFree(table);
    cmsDeleteTransform(toXyz);
    return saved(srgb);
}

// Pixels per row of the picture that the corpus is converted as; corpus pads its length to a
// multiple of this.
constexpr int corpusWidth = 61;

// Every grey, a ramp of each channel alone and of each pair, a coarse cube of the whole space, and random
// pixels with random alpha, as B, G, R, A bytes.
std::vector<std::uint8_t> corpus() {
    std::vector<std::uint8_t> pixels;
    const auto add = [&](int b, int g, int r, int a) {
        pixels.insert(pixels.end(), {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                                     static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(a)});
    };
    for (int v = 0; v < 256; ++v) {
        add(v, v, v, 255);
        add(v, 0, 0, 255);
        add(0, v, 0, 255);
        add(0, 0, v, 255);
        add(v, v, 0, 255);
        add(0, v, v, 255);
        add(v, 0, v, 255);
    }
    // Steps of 15 hit both 0 and 255 and give 18 values per channel, 5832 pixels in all.
    for (int b = 0; b < 256; b += 15) {
        for (int g = 0; g < 256; g += 15) {
            for (int r = 0; r < 256; r += 15) {
                add(b, g, r, 255);
            }
        }
    }
    // The fixed seed repeats the same sequence on each run. Ramps and cube give 1792 + 5832
    // pixels; 100000 random ones make that 107624, and 41 more complete 1765 rows of 61.
    std::mt19937 random(11);
    // Filled up to whole rows of the picture it is converted as.
    for (int i = 0; i < 100000 || pixels.size() % (4 * corpusWidth) != 0; ++i) {
        add(random() & 0xFF, random() & 0xFF, random() & 0xFF, random() & 0xFF);
    }
    return pixels;
}

// One B, G, R, A pixel converted.
std::array<int, 4> convert(const ColourConverter& converter, std::array<std::uint8_t, 4> bgra) {
    // Works on the function's own copy, so the caller's pixel stays as it was.
    converter.convert(bgra.data(), 4, 0, 0, 1, 1);
    return {bgra[0], bgra[1], bgra[2], bgra[3]};
}

// Both arrays are in the order B, G, R, A, and the tolerance holds for alpha as well.
void expectNear(std::array<int, 4> got, std::array<int, 4> want, int tolerance) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[i], want[i], tolerance) << "byte " << i;
    }
}

TEST(ColourConverter, SrgbBecomesDisplayP3) {
    const ColourConverter srgb({});
    EXPECT_TRUE(srgb.sourceIsSrgb());
    // sRGB red lies inside the wider gamut: about (234, 51, 35) in Display P3.
    expectNear(convert(srgb, {0, 0, 255, 255}), {35, 51, 234, 255}, 2);
    // Green likewise becomes about (117, 251, 76) in the order R, G, B.
    expectNear(convert(srgb, {0, 255, 0, 255}), {76, 251, 117, 255}, 2);
    // Greys, black and white keep their values: both spaces share white point and curve.
    expectNear(convert(srgb, {128, 128, 128, 255}), {128, 128, 128, 255}, 1);
    expectNear(convert(srgb, {255, 255, 255, 255}), {255, 255, 255, 255}, 1);
    expectNear(convert(srgb, {0, 0, 0, 255}), {0, 0, 0, 255}, 0);
    // Alpha is left alone.
    EXPECT_EQ(convert(srgb, {0, 0, 255, 17})[3], 17);
}

// Source and target are the same space, so values come back within a level of rounding. The
// profile shares the sRGB curve but must still not be reported as sRGB.
TEST(ColourConverter, ADisplayP3ScreenNeedsNoChange) {
    const ColourConverter p3(displayP3Bytes());
    EXPECT_FALSE(p3.sourceIsSrgb());
    expectNear(convert(p3, {0, 0, 255, 255}), {0, 0, 255, 255}, 1);
    expectNear(convert(p3, {40, 200, 90, 255}), {40, 200, 90, 255}, 1);
}

TEST(ColourConverter, TablesStayWithinALevelOfLittleCmsForMatrixShaperDisplays) {
    const cmsCIExyYTRIPLE srgbPrimaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    const cmsCIExyYTRIPLE widePrimaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> profile;
    };
    const Case cases[] = {
        {"sRGB by default", {}},
        {"sRGB", saved(cmsCreate_sRGBProfile())},
        {"gamma 2.2", matrixShaperBytes(srgbPrimaries, cmsBuildGamma(nullptr, 2.2))},
        {"wide primaries, gamma 2.2", matrixShaperBytes(widePrimaries, cmsBuildGamma(nullptr, 2.2))},
        {"Display P3", displayP3Bytes()},
    };
    const std::vector<std::uint8_t> original = corpus();
    const std::size_t count = original.size() / 4;
    ThreadPool pool(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ColourConverter tables(c.profile);
        // Takes the same profile but is forced through LittleCMS, which makes it the yardstick for
        // the tables.
        const ColourConverter reference(c.profile, ColourConverter::Method::littleCms);
        ASSERT_TRUE(tables.usesTables());
        ASSERT_FALSE(reference.usesTables());
        auto fast = original;
        auto slow = original;
        // Rows shared out on the pool, as a picture is converted.
        const int height = static_cast<int>(count) / corpusWidth;
        tables.convert(fast.data(), 4 * corpusWidth, 0, 0, corpusWidth, height, &pool);
        reference.convert(slow.data(), 4 * corpusWidth, 0, 0, corpusWidth, height);
        int worst = 0;
        for (std::size_t i = 0; i < fast.size(); ++i) {
            // Bytes are widened to int before the subtraction, so a negative difference does not
            // wrap around.
            const int difference = std::abs(fast[i] - slow[i]);
            worst = std::max(worst, difference);
            // Every fourth byte is alpha and must match exactly; colour bytes may be one level
            // off.
            ASSERT_LE(difference, i % 4 == 3 ? 0 : 1)
                << "pixel " << i / 4 << " byte " << i % 4 << " from " << int(original[i]);
        }
        std::cout << c.name << ": at most " << worst << " level(s) from LittleCMS\n";
    }
}

TEST(ColourConverter, DisplaysDescribedByATableGoThroughLittleCms) {
    const ColourConverter table(tableBasedSrgbBytes());
    const ColourConverter srgb({});
    EXPECT_FALSE(table.sourceIsSrgb());
    // This asks about the converter's own lookup tables, not the table in the profile, which is
    // the reason it goes through LittleCMS.
    EXPECT_FALSE(table.usesTables());
    // The table holds sRGB, so the pictures barely differ.
    for (const std::array<std::uint8_t, 4> pixel : {std::array<std::uint8_t, 4>{0, 0, 255, 255},
                                                    {0, 255, 0, 255},
                                                    {128, 128, 128, 255},
                                                    {30, 160, 220, 255}}) {
        // Three levels leave room for interpolation between the grid points and for rounding.
        expectNear(convert(table, pixel), convert(srgb, pixel), 3);
    }
}

TEST(ColourConverter, UnusableProfilesMeanSrgb) {
    const ColourConverter srgb({});
    // Three ways to be unusable: bytes that are no profile at all, a well-formed profile for Lab
    // instead of RGB, and one with a single grey channel.
    const std::vector<std::uint8_t> garbage(300, 0x5A);
    const auto lab = saved(cmsCreateLab4Profile(nullptr));
    const auto grey = [] {
        cmsToneCurve* tone = cmsBuildGamma(nullptr, 2.2);
        auto bytes = saved(cmsCreateGrayProfile(cmsD50_xyY(), tone));
        cmsFreeToneCurve(tone);
        return bytes;
    }();
    for (const auto& bytes : {garbage, lab, grey}) {
        const ColourConverter converter(bytes);
        EXPECT_TRUE(converter.sourceIsSrgb());
        EXPECT_EQ(convert(converter, {0, 0, 255, 255}), convert(srgb, {0, 0, 255, 255}));
    }
}

TEST(ColourConverter, OnlyTheRectangleChangesAndBandsMatchOneThread) {
    const int width = 300;
    const int height = 200;
    const std::size_t bytesPerRow = width * 4 + 16; // rows need not be packed
    std::vector<std::uint8_t> pixels(bytesPerRow * height);
    std::mt19937 random(7);
    for (auto& byte : pixels) {
        byte = static_cast<std::uint8_t>(random());
    }
    // Both conversions start from equal copies, and pixels stays as the original to compare with.
    auto serial = pixels;
    auto parallel = pixels;
    const ColourConverter converter({});
    ThreadPool pool(4);
    converter.convert(serial.data(), bytesPerRow, 10, 20, 250, 170);
    converter.convert(parallel.data(), bytesPerRow, 10, 20, 250, 170, &pool);
    EXPECT_EQ(serial, parallel);
    int changedInside = 0;
    for (int y = 0; y < height; ++y) {
        for (std::size_t i = 0; i < bytesPerRow; ++i) {
            const std::size_t at = y * bytesPerRow + i;
            const int x = static_cast<int>(i / 4);
            // The rest must stay as it was: alpha, the padding bytes 1200 to 1215 of each row, and
            // pixels outside x 10 to 259 and y 20 to 189.
            const bool inside = i < width * 4u && x >= 10 && x < 260 && y >= 20 && y < 190 && i % 4 != 3;
            if (!inside) {
                ASSERT_EQ(serial[at], pixels[at]) << x << "," << y;
            } else if (serial[at] != pixels[at]) {
                ++changedInside;
            }
        }
    }
    // Counts bytes, not pixels: the rectangle's 42500 pixels have 127500 colour bytes, and more
    // than a third of those must change.
    EXPECT_GT(changedInside, 250 * 170);
}

} // namespace
} // namespace kestrova
