#include "os/screenprofile/ScreenProfile.h"

#include "tests/support/RootProperty.h"
#include "tests/support/XvfbDisplay.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ScreenProfile, ReadsTheRootPropertyOfEachScreen) {
    const test::XvfbDisplay server(640, 480);
    EXPECT_TRUE(ScreenProfile::read(0, server.name()).empty());

    Bytes profile(300000); // larger than one request's worth of a property
    for (std::size_t i = 0; i < profile.size(); ++i) {
        profile[i] = static_cast<std::uint8_t>(i * 7);
    }
    test::setRootProperty(server.name(), "_ICC_PROFILE", profile);
    test::setRootProperty(server.name(), "_ICC_PROFILE_1", {1, 2, 3});
    EXPECT_EQ(ScreenProfile::read(0, server.name()), profile);
    EXPECT_EQ(ScreenProfile::read(1, server.name()), (Bytes{1, 2, 3}));
    EXPECT_TRUE(ScreenProfile::read(2, server.name()).empty());

    // Not a byte string: no profile.
    test::setRootProperty(server.name(), "_ICC_PROFILE", {1, 2, 3, 4}, 32);
    EXPECT_TRUE(ScreenProfile::read(0, server.name()).empty());
}

TEST(ScreenProfile, NoServerMeansNoProfile) {
    EXPECT_TRUE(ScreenProfile::read(0, ":65000").empty());
    EXPECT_EQ(ScreenProfile::propertyName(0), "_ICC_PROFILE");
    EXPECT_EQ(ScreenProfile::propertyName(3), "_ICC_PROFILE_3");
}

} // namespace
} // namespace kestrova
