#pragma once

#include "os/capture/PixelBuffer.h"
#include "os/display/Geometry.h"

#include <memory>
#include <optional>
#include <vector>

namespace kestrova {

// What a capture stream hands its output, modelled on what a screen-capture service delivers: not every
// sample is a picture.
struct CaptureSample {
    enum class Type { screen, audio };
    // Complete carries a new picture; idle says the screen has not changed since the last one.
    enum class FrameStatus { complete = 0, idle = 1, blank = 2, suspended = 3, started = 4, stopped = 5 };

    Type type = Type::screen;
    bool valid = true;
    // Absent when the sample carries no status at all.
    std::optional<FrameStatus> status;
    std::shared_ptr<const PixelBuffer> image;
    // The areas of the picture that differ from the previous complete one, in the picture's pixels. Absent
    // means unknown; an empty list means nothing changed.
    std::optional<std::vector<Rect>> dirtyRects;
};

} // namespace kestrova
