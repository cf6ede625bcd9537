/*
 * Checks which profiles MatrixShaperProfile::of accepts and what matrixTo makes of two accepted
 * ones. Profiles come from test bytes or from LittleCMS, some of them altered by writing a tag,
 * and are held by an owning pointer while the objects made from them are in use. The matrices are
 * compared with published numbers, with the identity, and with the case where no inverse exists.
 */
#include "os/colour/MatrixShaperProfile.h"

#include "tests/support/TestProfiles.h"

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// The bytes may be a temporary, as they are in several calls below: LittleCMS opens the profile on
// its own copy of the block.
Profile fromBytes(const std::vector<std::uint8_t>& bytes) {
    return Profile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

Profile srgb() {
    return Profile(cmsCreate_sRGBProfile());
}

// Display P3 with a lookup table besides its primaries and curves, which LittleCMS would take instead.
Profile displayP3WithTable() {
    Profile profile = fromBytes(test::displayP3ProfileBytes());
    cmsPipeline* identity = cmsPipelineAlloc(nullptr, 3, 3);
    // The pipeline takes over the stage, so freeing the pipeline later frees the stage too.
    cmsPipelineInsertStage(identity, cmsAT_END, cmsStageAllocIdentity(nullptr, 3));
    cmsWriteTag(profile.get(), cmsSigAToB0Tag, identity);
    // Writing the tag stored a duplicate in the profile, so this pipeline is still ours to free.
    cmsPipelineFree(identity);
    return profile;
}

// sRGB whose blue primary is its red one, so no matrix leads into it.
Profile srgbWithoutBlue() {
    Profile profile = srgb();
    // The pointer read here belongs to the profile, so the value is copied out before a tag of the
    // same profile is written.
    const cmsCIEXYZ red = *static_cast<const cmsCIEXYZ*>(cmsReadTag(profile.get(), cmsSigRedColorantTag));
    cmsWriteTag(profile.get(), cmsSigBlueColorantTag, &red);
    return profile;
}

TEST(MatrixShaperProfile, OnlyProfilesOfPrimariesAndCurvesAloneCount) {
    struct Case {
        const char* name;
        std::function<Profile()> make;
        bool counts;
    };
    const Case cases[] = {
        {"sRGB", srgb, true},
        {"Display P3", [] { return fromBytes(test::displayP3ProfileBytes()); }, true},
        {"sRGB in tables alone", [] { return fromBytes(test::srgbProfileBytesInTables()); }, false},
        {"Display P3 with a table too", displayP3WithTable, false},
        {"grey", [] { return fromBytes(test::greyProfileBytes()); }, false},
    };
    for (const Case& c : cases) {
        const Profile profile = c.make();
        // A profile that failed to open would otherwise look like one that was rightly refused.
        ASSERT_TRUE(profile) << c.name;
        EXPECT_EQ(MatrixShaperProfile::of(profile.get()).has_value(), c.counts) << c.name;
    }
}

TEST(MatrixShaperProfile, TheMatrixTakesOnePrimariesLinearLightToTheOthers) {
    const Profile p3Profile = fromBytes(test::displayP3ProfileBytes());
    const Profile srgbProfile = srgb();
    const auto p3 = MatrixShaperProfile::of(p3Profile.get());
    const auto s = MatrixShaperProfile::of(srgbProfile.get());
    ASSERT_TRUE(p3 && s);

    // The published matrix from linear Display P3 to linear sRGB (both with D65 white).
    const std::array<float, 9> published = {1.2249f, -0.2247f, 0.0f,     -0.0420f, 1.0419f,
                                            0.0000f, -0.0197f, -0.0786f, 1.0979f};
    const auto toSrgb = p3->matrixTo(*s);
    ASSERT_TRUE(toSrgb);
    // The nine values go row by row. The first row sums to 1.2249 - 0.2247 = 1.0002, so white
    // stays white within the tolerance; a transposed matrix would fail at index 1.
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_NEAR((*toSrgb)[i], published[i], 2e-3) << i;
    }
    const auto toSelf = p3->matrixTo(*p3);
    ASSERT_TRUE(toSelf);
    for (std::size_t i = 0; i < 9; ++i) {
        // Indices 0, 4 and 8 are the diagonal.
        EXPECT_NEAR((*toSelf)[i], i % 4 == 0 ? 1.0f : 0.0f, 1e-6) << i;
    }

    // The curves are the profile's own, from encoded value to linear light.
    EXPECT_NEAR(cmsEvalToneCurveFloat(s->curve(2), 0.5f), 0.2140f, 1e-3);
}

TEST(MatrixShaperProfile, NoMatrixLeadsIntoPrimariesThatDoNotSpanTheColours) {
    const Profile p3Profile = fromBytes(test::displayP3ProfileBytes());
    const Profile flat = srgbWithoutBlue();
    const auto p3 = MatrixShaperProfile::of(p3Profile.get());
    const auto f = MatrixShaperProfile::of(flat.get());
    ASSERT_TRUE(p3 && f);
    // Going into a set of primaries needs the inverse of its matrix, and two equal columns leave
    // none. Going out of it needs just the inverse of the other one, so the opposite direction
    // still works.
    EXPECT_FALSE(p3->matrixTo(*f));
    EXPECT_TRUE(f->matrixTo(*p3));
}

} // namespace
} // namespace kestrova
