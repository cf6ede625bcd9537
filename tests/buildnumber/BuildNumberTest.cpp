#include "host/app/BuildInfo.h"
#include "viewer/update/AppInfo.h"
#include "viewer/update/SelfUpdater.h"

#include <string>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// A build from source is a real build: the host's start line and the viewer's status name a number,
// the same one, and so do the Info.json files of both app folders, which the updater compares.
TEST(BuildNumberTest, BothProgramsAndTheirAppFoldersCarryOneRealBuildNumber) {
    const auto host = BuildInfo::build();
    ASSERT_TRUE(host) << "the host would say \"build ?\"";
    const auto number = AppInfo::parseBuild(*host);
    ASSERT_TRUE(number) << *host;
    EXPECT_GT(*number, 0u);
    EXPECT_EQ(std::to_string(*number), *host) << "plain decimal digits";
    // This test runs from the build tree, as a viewer started from the build folder does.
    EXPECT_EQ(SelfUpdater::currentBuild(), *number);
    EXPECT_EQ(AppInfo::read(KESTROVA_VIEWER_INFO_FOLDER).build, number);
    EXPECT_EQ(AppInfo::read(KESTROVA_HOST_INFO_FOLDER).build, number);
}

} // namespace
} // namespace kestrova
