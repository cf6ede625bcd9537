/*
 * Checks reading a screen's colour profile from the X root window, where the screen's number
 * selects the property name. Profiles are set with a test helper on a private Xvfb server and read
 * back whole; a missing property, a wrong format or an absent server gives an empty result.
 */
#include "os/screenprofile/ScreenProfile.h"

#include "tests/support/RootProperty.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ScreenProfile, ReadsTheRootPropertyOfEachScreen) {
    const auto server = test::XvfbServer::start(640, 480);
    ASSERT_NE(server, nullptr) << "Xvfb did not start";
    EXPECT_TRUE(ScreenProfile::read(0, server->display()).empty());

    Bytes profile(300000); // larger than one request's worth of a property
    for (std::size_t i = 0; i < profile.size(); ++i) {
        profile[i] = static_cast<std::uint8_t>(i * 7);
    }
    test::setRootProperty(server->display(), "_ICC_PROFILE", profile);
    // The server has one screen, yet number 1 can be read: its profile is another property on the
    // same root window.
    test::setRootProperty(server->display(), "_ICC_PROFILE_1", {1, 2, 3});
    EXPECT_EQ(ScreenProfile::read(0, server->display()), profile);
    EXPECT_EQ(ScreenProfile::read(1, server->display()), (Bytes{1, 2, 3}));
    EXPECT_TRUE(ScreenProfile::read(2, server->display()).empty());

    // Not a byte string: no profile.
    test::setRootProperty(server->display(), "_ICC_PROFILE", {1, 2, 3, 4}, 32);
    EXPECT_TRUE(ScreenProfile::read(0, server->display()).empty());
}

TEST(ScreenProfile, NoServerMeansNoProfile) {
    EXPECT_TRUE(ScreenProfile::read(0, ":65000").empty());
    // The first screen's name has no number; later ones append theirs.
    EXPECT_EQ(ScreenProfile::propertyName(0), "_ICC_PROFILE");
    EXPECT_EQ(ScreenProfile::propertyName(3), "_ICC_PROFILE_3");
}

} // namespace
} // namespace kestrova
