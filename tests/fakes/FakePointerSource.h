/*
 * Answers pointer questions from fields the test sets: display bounds come from a map, the
 * location and image from optionals that start empty. Drawing alone is passed on to
 * PointerImageDrawing. solidImage() builds a one-colour picture that can be put in `image`.
 */
#pragma once

#include "os/pointer/PointerImageDrawing.h"
#include "os/pointer/PointerSource.h"

#include <map>

namespace kestrova::test {

// A pointer the test moves by hand; images are drawn as the real source draws them.
class FakePointerSource final : public PointerSource {
public:
    std::map<std::uint32_t, Rect> displays;
    std::optional<Point> pointer;
    std::optional<PointerImage> image;
    int imageRequests = 0;

    std::optional<Rect> displayBounds(std::uint32_t displayID) override {
        const auto it = displays.find(displayID);
        if (it == displays.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    std::optional<Point> location() override { return pointer; }
    std::optional<PointerImage> currentImage() override {
        // Counted even when `image` is empty, so the count shows how often the caller asked.
        ++imageRequests;
        return image;
    }
    std::optional<std::vector<std::uint8_t>> draw(const PointerImage& picture, int width,
                                                  int height) override {
        return PointerImageDrawing::draw(picture, width, height);
    }
};

// A square image of one premultiplied ARGB value.
inline PointerImage solidImage(int side, std::uint32_t argb, double hotX, double hotY) {
    PointerImage image;
    image.width = side;
    image.height = side;
    image.hotX = hotX;
    image.hotY = hotY;
    // Both factors are widened first, so the pixel count is worked out in size_t: a side of 4
    // gives 16 pixels.
    image.argb.assign(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), argb);
    return image;
}

} // namespace kestrova::test
