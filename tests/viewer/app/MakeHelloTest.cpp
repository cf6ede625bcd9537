/*
 * Feeds made-up screens, viewer options and computer names to makeHello and checks the Hello that
 * comes back. The first test is a table: each row pairs one screen and one set of options with the
 * pixel size, scale and name expected. The second keeps the screen fixed and varies the options to
 * see which feature bits follow. Everything is passed in by value, so neither test needs a real
 * display.
 */
#include "viewer/app/MakeHello.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Mode = ScreenDescription::Mode;

// Builds a screen from its modes, with a fixed physical size that every table row expects back
// unchanged. A mode lists pixel width, pixel height, width in points and whether it is native. The
// frame size matters just to the row without modes.
ScreenDescription panel(std::vector<Mode> modes, int frameWidth = 1280, int frameHeight = 720) {
    ScreenDescription screen;
    screen.modes = std::move(modes);
    screen.frameWidth = frameWidth;
    screen.frameHeight = frameHeight;
    screen.widthMM = 597;
    screen.heightMM = 336;
    return screen;
}

struct Case {
    const char* name;
    ScreenDescription screen;
    ViewerOptions options;
    // Both nullopt and an empty string must give the fallback name; the table has a row for each.
    std::optional<std::string> computerName;
    int width;
    int height;
    int scale;
    std::string expectedName;
};

TEST(MakeHelloTest, DescribesTheScreenAsTheOptionsSay) {
    ViewerOptions sized;
    // Both numbers are odd on purpose. At scale 2 the expected size is rounded down to a multiple
    // of the scale: 2561 becomes 2560 and 1441 becomes 1440.
    sized.size = ViewerOptions::Size{2561, 1441};
    sized.scale = 2;
    ViewerOptions scaleOne;
    // Used with three native modes of equal area: 1600x900, 1440x1000 and 1800x800 each hold
    // 1,440,000 pixels, so the first listed has to win. The larger 1920x1080 mode is not native
    // and must lose.
    scaleOne.scale = 1;
    const std::vector<Case> cases = {
        {.name = "a 5K panel with no scale asked for is scale 2",
         .screen = panel({{2560, 1440, 2560, false}, {5120, 2880, 5120, true}}),
         .options = {},
         .computerName = "Studio",
         .width = 5120,
         .height = 2880,
         .scale = 2,
         .expectedName = "Studio"},
        {.name = "a size of 2561x1441 at scale 2 asks for 2560x1440",
         .screen = panel({{5120, 2880, 5120, true}}),
         .options = sized,
         .computerName = "Studio",
         .width = 2560,
         .height = 1440,
         .scale = 2,
         .expectedName = "Studio"},
        {.name = "a width of 3839 is scale 1",
         .screen = panel({{3839, 2160, 3839, true}}),
         .options = {},
         .computerName = std::nullopt,
         .width = 3839,
         .height = 2160,
         .scale = 1,
         .expectedName = "iMac"},
        {.name = "a width of 3840 is scale 2",
         .screen = panel({{3840, 2161, 3840, true}}),
         .options = {},
         .computerName = "",
         .width = 3840,
         .height = 2160,
         .scale = 2,
         .expectedName = "iMac"},
        {.name = "the largest native mode wins, the earlier of equal areas",
         .screen = panel({{1920, 1080, 1920, false},
                          {1600, 900, 1600, true},
                          {1440, 1000, 1440, true},
                          {1800, 800, 1800, true}}),
         .options = scaleOne,
         .computerName = std::nullopt,
         .width = 1600,
         .height = 900,
         .scale = 1,
         .expectedName = "iMac"},
        {.name = "without a native mode the largest mode whose points are its pixels",
         .screen = panel({{3000, 2000, 1500, false}, {1920, 1200, 1920, false}, {1280, 800, 1280, false}}),
         .options = {},
         .computerName = std::nullopt,
         .width = 1920,
         .height = 1200,
         .scale = 1,
         .expectedName = "iMac"},
        {.name = "without modes the frame times its scale",
         .screen =
             [] {
                 // With no modes the size comes from the frame: 1280 * 1.5 is 1920, and 721 * 1.5
                 // is 1081.5, cut to 1081. The odd height stays, because at scale 1 there is
                 // nothing to round to.
                 auto screen = panel({}, 1280, 721);
                 screen.backingScale = 1.5;
                 return screen;
             }(),
         .options = {},
         .computerName = std::nullopt,
         .width = 1920,
         .height = 1081,
         .scale = 1,
         .expectedName = "iMac"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The build number 42 is arbitrary; it has to come back as viewerBuild whatever the
        // screen.
        const Hello hello = makeHello(row.screen, row.options, row.computerName, 42);
        EXPECT_EQ(hello.pixelWidth, row.width);
        EXPECT_EQ(hello.pixelHeight, row.height);
        EXPECT_EQ(hello.scale, row.scale);
        EXPECT_EQ(hello.name, row.expectedName);
        EXPECT_EQ(hello.version, 1);
        EXPECT_EQ(hello.viewerBuild, 42U);
        EXPECT_FLOAT_EQ(hello.widthMM, 597);
        EXPECT_FLOAT_EQ(hello.heightMM, 336);
    }
}

TEST(MakeHelloTest, FeaturesFollowTheOptions) {
    const ScreenDescription screen = panel({{1920, 1080, 1920, true}});
    // 127 is the seven lowest bits set, which is what default options must give.
    EXPECT_EQ(makeHello(screen, ViewerOptions{}, std::nullopt, 1).features.rawValue, 127);
    ViewerOptions off;
    off.audio = false;
    off.trueColour = false;
    off.studio = false;
    // These four features stay even with audio, true colour and studio all switched off.
    const ViewerFeatures base{ViewerFeatures::heartbeat, ViewerFeatures::selfUpdate, ViewerFeatures::secure,
                              ViewerFeatures::goodbye};
    EXPECT_EQ(makeHello(screen, off, std::nullopt, 1).features, base);
    // Switching one option back on must add its own bit to the base set and no other.
    off.trueColour = true;
    EXPECT_EQ(makeHello(screen, off, std::nullopt, 1).features,
              base.unionWith(ViewerFeatures::colourProfile));
}

} // namespace
} // namespace kestrova
