#include "viewer/app/ColourProfileOffer.h"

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

} // namespace
} // namespace kestrova
