/*
 * Converts the same pixels by convertRowPlain and convertRowShares and asks for identical bytes,
 * with sRGB and a wide gamma 2.2 space as sources and Display P3 as destination. Both methods work
 * in place, so each gets its own copy of the original row.
 */
#include "os/colour/MatrixShaperTransform.h"

#include "tests/support/TestProfiles.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// The caller closes the handle.
cmsHPROFILE displayP3() {
    const std::vector<std::uint8_t> bytes = test::displayP3ProfileBytes();
    return cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
}

cmsHPROFILE wideGamma22() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* tone = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {tone, tone, tone};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile holds duplicates of the curve, so the one curve used for three channels is freed
    // once.
    cmsFreeToneCurve(tone);
    return profile;
}

// The path taken gives the plain path's bytes, for every grey and random pixels.
TEST(MatrixShaperTransform, TheSharesGiveThePlainPathsBytes) {
    std::vector<std::uint8_t> original;
    for (int v = 0; v < 256; ++v) {
        original.insert(original.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v),
                                         static_cast<std::uint8_t>(v), 255});
    }
    std::mt19937 random(5);
    // With the 256 greys this makes 50259 pixels, an odd number, so a loop that works in blocks of
    // 2, 4 or 8 has a remainder to handle.
    for (int i = 0; i < 4 * 50003; ++i) {
        original.push_back(static_cast<std::uint8_t>(random()));
    }
    const std::size_t count = original.size() / 4;
    cmsHPROFILE destination = displayP3();
    for (cmsHPROFILE source : {cmsCreate_sRGBProfile(), wideGamma22()}) {
        const auto transform = MatrixShaperTransform::between(source, destination);
        // Closing the source before converting shows that the transform no longer needs it.
        cmsCloseProfile(source);
        ASSERT_NE(transform, nullptr);
        auto plain = original;
        auto shares = original;
        transform->convertRowPlain(plain.data(), count);
        transform->convertRowShares(shares.data(), count);
        EXPECT_EQ(plain, shares);
        // Two paths that both left the row untouched would also agree with each other.
        EXPECT_NE(plain, original);
    }
    cmsCloseProfile(destination);
}

} // namespace
} // namespace kestrova
