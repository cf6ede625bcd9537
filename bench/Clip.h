#pragma once

#include <cstdint>
#include <vector>

namespace kestrova::bench {

// Moving pictures for the host's monitor, each numbered with a frame counter (FrameCounter.h):
//   - scroll: the whole monitor scrolls a long page 8 pixels a picture, as a browser or document does;
//   - inset: a 640×360 video plays on a still desktop, its picture panning over a photo.
class Clip {
public:
    enum class Kind { scroll, inset };

    Clip(Kind kind, int width, int height);

    // The desktop the clip plays on, width × height 0x00RRGGBB, drawn once before it starts.
    const std::vector<std::uint32_t>& desktop() const { return desktop_; }

    // The area each picture covers, in the monitor's coordinates.
    int x() const { return x_; }
    int y() const { return y_; }
    int width() const { return areaWidth_; }
    int height() const { return areaHeight_; }
    // Where its counter lies, in the monitor's coordinates (on a 64-pixel grid, so it fills part of one
    // tile).
    int counterX() const { return x_ + 64; }
    int counterY() const { return y_ + 64; }

    // Picture number `number` of the area, with the number drawn in.
    const std::vector<std::uint32_t>& picture(std::uint32_t number);

private:
    Kind kind_;
    int x_ = 0;
    int y_ = 0;
    int areaWidth_ = 0;
    int areaHeight_ = 0;
    std::vector<std::uint32_t> desktop_;
    std::vector<std::uint32_t> source_; // the long page, or the photo the video pans over
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    std::vector<std::uint32_t> picture_;
};

} // namespace kestrova::bench
