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
    const double scale = std::min(drawableW / pictureWidth, drawableH / pictureHeight);
    // std::round takes halves away from zero.
    const double width = std::round(pictureWidth * scale);
    const double height = std::round(pictureHeight * scale);
    return PictureRect{static_cast<int>(std::round((drawableW - width) / 2)),
                       static_cast<int>(std::round((drawableH - height) / 2)), static_cast<int>(width),
                       static_cast<int>(height)};
}

} // namespace kestrova
