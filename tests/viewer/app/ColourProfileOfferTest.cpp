#include "viewer/app/ColourProfileOffer.h"

#include "os/colour/IccProfileCheck.h"
#include "os/colour/SrgbProfile.h"
#include "tests/support/TestProfiles.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Profile = std::optional<std::vector<std::uint8_t>>;

struct Harness {
    ColourProfileOffer offer{[this](Profile profile) { sent.push_back(std::move(profile)); },
                             [this](const std::string& line) { lines.push_back(line); }};
    std::vector<Profile> sent;
    std::vector<std::string> lines;
};

ColourProfileOffer::Reading reading(Profile profile) {
    return {.screenName = "DP-1", .profileName = "Studio Panel", .profile = std::move(profile)};
}

TEST(ColourProfileOfferTest, AnUnchangedProfileSendsNothingAndLogsNothing) {
    Harness h;
    const std::vector<std::uint8_t> bytes(3000, 7);
    EXPECT_TRUE(h.offer.offer(reading(bytes)));
    EXPECT_FALSE(h.offer.offer(reading(bytes)));
    EXPECT_FALSE(h.offer.offer(reading(bytes)));
    ASSERT_EQ(h.sent.size(), 1U);
    EXPECT_EQ(h.sent[0], bytes);
    EXPECT_EQ(h.lines, std::vector<std::string>{"Colour: DP-1 uses Studio Panel (2 KB)"});
}

TEST(ColourProfileOfferTest, AProfileThatGoesAwayIsOfferedAsAbsent) {
    Harness h;
    EXPECT_FALSE(h.offer.offer({})); // nothing, as the client already has
    EXPECT_TRUE(h.offer.offer(reading(std::vector<std::uint8_t>(10, 1))));
    EXPECT_TRUE(h.offer.offer({}));
    ASSERT_EQ(h.sent.size(), 2U);
    EXPECT_FALSE(h.sent[1].has_value());
    EXPECT_EQ(h.lines.back(), "Colour: no screen uses no profile (0 KB)");
}

TEST(ColourProfileOfferTest, NamesFromTheScreenAreMadeSafeForTheLog) {
    auto withControl = reading(std::vector<std::uint8_t>(1, 1));
    withControl.profileName = "Evil\nColour: forged";
    const std::string line = ColourProfileOffer::logLine(withControl);
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

// X shows a screen's framebuffer values unconverted: a screen with no profile is offered as sRGB, so the host
// streams those values untouched; a profile of the screen's own is offered as it is.
TEST(ColourProfileOfferTest, AScreenIsOfferedItsOwnProfileOrElseSrgb) {
    const auto own = test::displayProfileBytesDescribed(L"Desk Display");
    const auto srgb = SrgbProfile::bytes();
    const std::vector<std::uint8_t> srgbBytes(srgb.begin(), srgb.end());

    const auto withOwn = ColourProfileOffer::ofScreen("DP-1", own);
    EXPECT_EQ(withOwn.profile, own);
    EXPECT_EQ(withOwn.profileName, "Desk Display");

    const auto withNone = ColourProfileOffer::ofScreen("screen", {});
    EXPECT_EQ(withNone.profile, srgbBytes);
    EXPECT_EQ(ColourProfileOffer::logLine(withNone),
              "Colour: screen uses sRGB built-in (" + std::to_string(srgbBytes.size() / 1024) + " KB)");

    const auto noScreen = ColourProfileOffer::ofScreen(std::nullopt, own);
    EXPECT_FALSE(noScreen.screenName.has_value());
    EXPECT_FALSE(noScreen.profile.has_value());
}

TEST(ColourProfileOfferTest, TheSrgbStandInIsOneProfileTheHostTakes) {
    const auto srgb = SrgbProfile::bytes();
    EXPECT_EQ(IccProfileCheck::description(srgb), "sRGB built-in");
    // Offered again, even by another run, it is the same bytes, so nothing is offered twice.
    Harness h;
    EXPECT_TRUE(h.offer.offer(ColourProfileOffer::ofScreen("screen", {})));
    EXPECT_FALSE(h.offer.offer(ColourProfileOffer::ofScreen("screen", {})));
    EXPECT_EQ(h.sent.size(), 1U);
    EXPECT_EQ(srgb[24], 0x07); // the fixed year, 2024, not the moment it was made
    EXPECT_EQ(srgb[25], 0xE8);
}

} // namespace
} // namespace kestrova
