/*
 * Produces the numbered pictures of a clip by copying a moving window out of a larger source
 * picture that the constructor draws once. The position of the window follows from the picture
 * number alone, so numbers may be asked for in any order or skipped. The counter is stamped on
 * last, over the copied pixels.
 */
#include "bench/Clip.h"

#include "bench/FrameCounter.h"
#include "tests/support/TestPictures.h"

#include <algorithm>
#include <cstring>

namespace kestrova::bench {

namespace {

// Clears the top byte of each pixel, which gives the 0x00RRGGBB form that desktop() promises.
std::vector<std::uint32_t> words(const test::TestPicture& picture) {
    std::vector<std::uint32_t> pixels(picture.pixels.size());
    std::transform(picture.pixels.begin(), picture.pixels.end(), pixels.begin(),
                   [](std::uint32_t p) { return p & 0x00FFFFFFU; });
    return pixels;
}

constexpr int scrollStep = 8;
constexpr int insetWidth = 640;
constexpr int insetHeight = 360;

} // namespace

Clip::Clip(Kind kind, int width, int height)
    : kind_(kind), desktop_(words(test::uiPicture(width, height, 21))) {
    if (kind == Kind::scroll) {
        areaWidth_ = width;
        areaHeight_ = height;
        // Two screens of page, read round and round.
        sourceWidth_ = width;
        sourceHeight_ = 2 * height;
        source_ = words(test::uiPicture(sourceWidth_, sourceHeight_, 22));
    } else {
        // Rounds down to the 64-pixel grid after keeping the inset on the monitor: a width of 1920
        // gives 640, a width of 1000 gives min(640, 360) = 360 and then 320. The inset fits only
        // on a monitor of at least 640 x 360.
        x_ = std::min(640, width - insetWidth) / 64 * 64;
        y_ = std::min(384, height - insetHeight) / 64 * 64;
        areaWidth_ = insetWidth;
        areaHeight_ = insetHeight;
        sourceWidth_ = 2 * insetWidth;
        sourceHeight_ = 2 * insetHeight;
        source_ = words(test::photoPicture(sourceWidth_, sourceHeight_, 23));
    }
    picture_.resize(static_cast<std::size_t>(areaWidth_) * static_cast<std::size_t>(areaHeight_));
}

// The result refers to a buffer that the next call overwrites, so copy it if it has to last.
const std::vector<std::uint32_t>& Clip::picture(std::uint32_t number) {
    const auto w = static_cast<std::size_t>(areaWidth_);
    if (kind_ == Kind::scroll) {
        const int top = static_cast<int>(number * scrollStep % static_cast<std::uint32_t>(sourceHeight_));
        for (int row = 0; row < areaHeight_; ++row) {
            // Wraps row by row, as the window may run past the end of the page. At height 1080,
            // number 200 starts at row 1600 of 2160, and row 560 of the picture is page row 0
            // again.
            const auto from = static_cast<std::size_t>((top + row) % sourceHeight_) * w;
            std::memcpy(&picture_[static_cast<std::size_t>(row) * w], &source_[from], w * 4);
        }
    } else {
        // A slow pan along an ellipse, so every picture differs all over.
        const int spanX = sourceWidth_ - areaWidth_;
        const int spanY = sourceHeight_ - areaHeight_;
        const int phase = static_cast<int>(number % 240U);
        // Both offsets rise and fall linearly, left once and top three times in 240 pictures. With
        // spans of 640 and 360, phase 30 gives left 160 and top 270. The peaks equal the spans, so
        // the window never leaves the source.
        const int left = phase < 120 ? phase * spanX / 120 : (240 - phase) * spanX / 120;
        const int top =
            (phase * 3 % 240) < 120 ? (phase * 3 % 240) * spanY / 120 : (240 - phase * 3 % 240) * spanY / 120;
        for (int row = 0; row < areaHeight_; ++row) {
            const auto from = static_cast<std::size_t>(top + row) * static_cast<std::size_t>(sourceWidth_) +
                              static_cast<std::size_t>(left);
            std::memcpy(&picture_[static_cast<std::size_t>(row) * w], &source_[from], w * 4);
        }
    }
    FrameCounter::draw(picture_, areaWidth_, 64, 64, number);
    return picture_;
}

} // namespace kestrova::bench
