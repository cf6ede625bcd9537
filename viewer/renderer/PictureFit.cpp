/*
 * Works out where a picture sits in a window and which parts of an area around it need filling.
 * Both functions are pure integer-rectangle arithmetic without shared state, so a fit from the
 * first can serve as the cover in the second.
 */
#include "viewer/renderer/PictureFit.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

PictureRect fitPicture(int drawableWidth, int drawableHeight, int pictureWidth, int pictureHeight) {
    if (pictureWidth < 1 || pictureHeight < 1 || drawableWidth < 1 || drawableHeight < 1) {
        return {};
    }
    const double drawableW = drawableWidth;
    const double drawableH = drawableHeight;
    // The tighter side decides: 1600 × 900 in 1920 × 1200 gives min(1.2, 1.33) = 1.2, so 1920 ×
    // 1080 with 60 pixels above.
    const double scale = std::min(drawableW / pictureWidth, drawableH / pictureHeight);
    // std::round takes halves away from zero.
    const double width = std::round(pictureWidth * scale);
    const double height = std::round(pictureHeight * scale);
    return PictureRect{static_cast<int>(std::round((drawableW - width) / 2)),
                       static_cast<int>(std::round((drawableH - height) / 2)), static_cast<int>(width),
                       static_cast<int>(height)};
}

std::vector<PictureRect> uncovered(const PictureRect& area, const PictureRect& cover) {
    const int right = area.x + area.width;
    const int bottom = area.y + area.height;
    // Clamping cuts the cover down to its part inside the area; a cover wholly outside collapses
    // to zero width or height, and the area comes back whole.
    const int coverLeft = std::clamp(cover.x, area.x, right);
    const int coverTop = std::clamp(cover.y, area.y, bottom);
    const int coverRight = std::clamp(cover.x + cover.width, coverLeft, right);
    const int coverBottom = std::clamp(cover.y + cover.height, coverTop, bottom);
    std::vector<PictureRect> bands;
    const auto add = [&bands](int x, int y, int width, int height) {
        if (width > 0 && height > 0) {
            bands.push_back(PictureRect{x, y, width, height});
        }
    };
    if (coverRight == coverLeft || coverBottom == coverTop) {
        add(area.x, area.y, area.width, area.height);
        return bands;
    }
    // The side bands span only the cover's height, so no two bands overlap.
    add(area.x, area.y, area.width, coverTop - area.y);
    add(area.x, coverBottom, area.width, bottom - coverBottom);
    add(area.x, coverTop, coverLeft - area.x, coverBottom - coverTop);
    add(coverRight, coverTop, right - coverRight, coverBottom - coverTop);
    return bands;
}

} // namespace kestrova
