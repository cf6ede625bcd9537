#pragma once

#include <vector>

namespace kestrova {

// Where the picture lies in the drawable, in whole drawable pixels.
struct PictureRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const PictureRect&, const PictureRect&) = default;
};

// Fits a picture of pictureWidth × pictureHeight into the drawable with its aspect kept and centres it;
// every side and offset is rounded to the nearest whole pixel, halves away from zero. A picture or a
// drawable with a side below 1 gives an empty rectangle.
PictureRect fitPicture(int drawableWidth, int drawableHeight, int pictureWidth, int pictureHeight);

// The parts of `area` that `cover` leaves free, as up to four bands: above and below across the whole
// area, then left and right beside the cover. None when the cover takes all of it.
std::vector<PictureRect> uncovered(const PictureRect& area, const PictureRect& cover);

} // namespace kestrova
