/*
 * Adapts a shared BC7Encoder to the pipeline's FrameEncoder interface. It keeps no state of its
 * own: sizes, Studio mode and the full-pass flag are read from and written to the encoder, so
 * changes made through encoder() show here at once.
 */
#pragma once

#include "host/capture/BC7Encoder.h"
#include "host/session/FrameEncoder.h"

#include <memory>

namespace kestrova {

// The BC7 encoder behind the pipeline's interface.
class BC7FrameEncoder final : public FrameEncoder {
public:
    // The encoder must not be null, since the methods dereference it unchecked.
    explicit BC7FrameEncoder(std::shared_ptr<BC7Encoder> encoder) : encoder_(std::move(encoder)) {}

    int width() const override { return encoder_->width(); }
    int height() const override { return encoder_->height(); }
    int tilesX() const override { return encoder_->tilesX(); }
    int tilesY() const override { return encoder_->tilesY(); }
    void configure(int width, int height) override { encoder_->configure(width, height); }
    void forceFull() override { encoder_->setForceFull(true); }
    bool studio() const override { return encoder_->studio(); }
    void enableStudio() override;
    void disableStudio() override;
    bool hasPixels() const override { return encoder_->hasPixels(); }
    Result encode(const PictureView& picture,
                  std::optional<std::span<const std::uint32_t>> candidates) override;
    std::shared_ptr<const TileSource> exactTiles() const override;

    // The reference lasts only as long as some owner holds the encoder.
    BC7Encoder& encoder() { return *encoder_; }

private:
    std::shared_ptr<BC7Encoder> encoder_;
};

} // namespace kestrova
