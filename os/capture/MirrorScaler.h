#pragma once

#include "os/capture/PixelBuffer.h"
#include "os/dispatch/ParallelFor.h"

#include <pixman.h>
#include <span>

namespace kestrova {

// Draws a whole source picture scaled (bilinear) into a rectangle of a larger or smaller output picture.
class MirrorScaler {
public:
    // `destination` lies inside the output picture; the source is stretched to fill it.
    MirrorScaler(int sourceWidth, int sourceHeight, pixman_box32_t destination);

    // The output area that can differ after the source box changed: everything whose filter reaches into it.
    pixman_box32_t mapOutward(const pixman_box32_t& sourceBox) const;

    // Redraws the given output boxes (clipped to the destination) from the source, in bands on `loop`
    // when one is given.
    void draw(const PixelBuffer& source, PixelBuffer& output, std::span<const pixman_box32_t> areas,
              ParallelFor* loop) const;

    const pixman_box32_t& destination() const { return destination_; }

private:
    int sourceWidth_;
    int sourceHeight_;
    pixman_box32_t destination_;
    double scaleX_; // output pixels per source pixel
    double scaleY_;
};

} // namespace kestrova
