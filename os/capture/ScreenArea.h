#pragma once

namespace kestrova {

// A rectangle of the X screen in whole pixels: where one captured monitor lies on the root window.
struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

} // namespace kestrova
