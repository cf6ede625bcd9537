#include "host/session/BC7FrameEncoder.h"

namespace kestrova {

void BC7FrameEncoder::enableStudio() {
    encoder_->studio = true;
    encoder_->allocatePixels();
}

void BC7FrameEncoder::disableStudio() {
    encoder_->studio = false;
    encoder_->pixels.reset();
}

} // namespace kestrova
