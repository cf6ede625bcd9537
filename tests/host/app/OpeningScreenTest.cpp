#include "host/app/OpeningScreen.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(OpeningScreen, TheUsersMainDisplayThenThePointerThenQtsPrimaryScreen) {
    // Qt's order where no output is primary: a bare monitor of ours first, the user's screen after it.
    const std::vector<QRect> virtualFirst{QRect(1280, 0, 1920, 1080), QRect(0, 0, 1280, 800)};
    // Two screens of the user's, the second scaled by Qt to half its pixels.
    const std::vector<QRect> scaled{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 720)};
    struct Case {
        const char* name;
        std::vector<QRect> screens;
        std::optional<QRect> mainDisplay;
        QPoint pointer;
        std::size_t primary;
        std::optional<std::size_t> picked;
    };
    const Case cases[] = {
        {"the main display, not Qt's primary screen on the virtual display", virtualFirst,
         QRect(0, 0, 1280, 800), QPoint(2000, 500), 0, 1},
        {"the main display found by its corner where Qt scaled its size", scaled, QRect(1920, 0, 2560, 1440),
         QPoint(10, 10), 0, 1},
        {"main display unknown: the screen under the pointer", virtualFirst, std::nullopt, QPoint(600, 400),
         0, 1},
        {"main display on no screen: the screen under the pointer", virtualFirst, QRect(5000, 0, 800, 600),
         QPoint(600, 400), 0, 1},
        {"pointer on no screen either: Qt's primary screen", scaled, std::nullopt, QPoint(-50, -50), 1, 1},
        {"no screens: none", {}, QRect(0, 0, 1280, 800), QPoint(0, 0), 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OpeningScreen::pick(c.screens, c.mainDisplay, c.pointer, c.primary), c.picked);
    }
}

} // namespace
} // namespace kestrova
