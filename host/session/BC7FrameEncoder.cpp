/*
 * Forwards passes and the Studio switch to the BC7 encoder and repacks its output as a Result.
 * Encoded and exact tiles leave as PinnedTiles, which share the buffers.
 */
#include "host/session/BC7FrameEncoder.h"

namespace kestrova {

void BC7FrameEncoder::enableStudio() {
    encoder_->setStudio(true);
    encoder_->allocatePixels();
}

void BC7FrameEncoder::disableStudio() {
    encoder_->setStudio(false);
    encoder_->dropPixels();
}

FrameEncoder::Result BC7FrameEncoder::encode(const PictureView& picture,
                                             std::optional<std::span<const std::uint32_t>> candidates) {
    BC7Encoder::Changes changes = encoder_->encode(picture, candidates);
    Result result;
    // Returning here leaves both lists empty and both sources null, as a failed Result promises.
    if (changes.failed) {
        result.failed = true;
        return result;
    }
    result.changed = std::move(changes.changed);
    result.pixelsChanged = std::move(changes.pixelsChanged);
    // Two small shared records a pass; the buffers themselves are shared, not copied.
    result.blocks = std::make_shared<const PinnedTiles>(encoder_->blockTiles());
    result.exact = exactTiles();
    return result;
}

std::shared_ptr<const TileSource> BC7FrameEncoder::exactTiles() const {
    // encode() calls this too, so a pass without the exact copy reports a null source.
    if (!encoder_->hasPixels()) {
        return nullptr;
    }
    return std::make_shared<const PinnedTiles>(encoder_->exactTiles());
}

} // namespace kestrova
