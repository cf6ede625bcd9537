#include "os/colour/IccProfileCheck.h"

#include "tests/support/TestProfiles.h"

#include <lcms2.h>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(IccProfileCheck, GivesTheDescriptionAsItIs) {
    struct Case {
        std::wstring description;
        std::string utf8;
    };
    // Making the text safe to show is the caller's part: a newline comes through as it is.
    const Case cases[] = {
        {L"Display P3", "Display P3"},
        {L"Line\nbreak", "Line\nbreak"},
        // The profile holds UTF-16: a character beyond the first plane is a surrogate pair there, and a
        // lone surrogate is no character at all.
        {L"\u00E9\u2033\xD83D\xDE00", "\u00E9\u2033\U0001F600"},
        {L"a\xD83D"
         L"b",
         "a\uFFFDb"},
        {L"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IccProfileCheck::description(test::displayProfileBytesDescribed(c.description)), c.utf8);
    }
    EXPECT_EQ(IccProfileCheck::description(test::displayProfileBytesWithoutDescription()), "");
}

TEST(IccProfileCheck, ReadsTheOlderTextDescriptionToo) {
    // Saved as ICC version 2, the description is a text-description tag with ASCII and Unicode parts.
    const std::vector<std::uint8_t> modern = test::displayProfileBytesDescribed(L"Caf\u00E9 screen");
    cmsHPROFILE profile = cmsOpenProfileFromMem(modern.data(), static_cast<cmsUInt32Number>(modern.size()));
    ASSERT_NE(profile, nullptr);
    cmsSetProfileVersion(profile, 2.1);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> older(size);
    cmsSaveProfileToMem(profile, older.data(), &size);
    cmsCloseProfile(profile);
    ASSERT_EQ(older[8], 2) << "an ICC version 2 profile";
    EXPECT_EQ(IccProfileCheck::description(older), "Caf\u00E9 screen");
}

TEST(IccProfileCheck, RefusesWhatIsNoUsableRgbDisplayProfile) {
    const std::vector<std::uint8_t> good = test::displayP3ProfileBytes();
    EXPECT_TRUE(IccProfileCheck::description(good));
    EXPECT_EQ(IccProfileCheck::description(test::greyProfileBytes()), std::nullopt);
    EXPECT_EQ(IccProfileCheck::description({}), std::nullopt);
    EXPECT_EQ(IccProfileCheck::description(std::vector<std::uint8_t>(good.begin(), good.begin() + 127)),
              std::nullopt);

    std::vector<std::uint8_t> padded = good;
    padded.push_back(0);
    EXPECT_EQ(IccProfileCheck::description(padded), std::nullopt) << "the size field no longer matches";

    std::vector<std::uint8_t> unsignedBytes = good;
    unsignedBytes[36] = 'x';
    EXPECT_EQ(IccProfileCheck::description(unsignedBytes), std::nullopt) << "no \"acsp\"";

    std::vector<std::uint8_t> printer = good;
    printer[12] = 'p';
    printer[13] = 'r';
    printer[14] = 't';
    printer[15] = 'r';
    EXPECT_EQ(IccProfileCheck::description(printer), std::nullopt) << "not a display profile";
}

} // namespace
} // namespace kestrova
