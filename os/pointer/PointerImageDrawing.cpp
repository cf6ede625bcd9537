/*
 * Checks the picture and the wanted size, has pixman copy or stretch the picture into a 32-bit
 * buffer, then reorders each pixel into R, G, B, A bytes. Alpha stays premultiplied throughout.
 * pixman works directly on the two vectors' memory, so both must outlive its image handles.
 */
#include "os/pointer/PointerImageDrawing.h"

#include <pixman.h>

namespace kestrova::PointerImageDrawing {

namespace {
// Bounds the memory of one call: 4096 × 4096 pixels take 64 MiB in each of the two buffers.
constexpr int maxSide = 4096;
}

std::optional<std::vector<std::uint8_t>> draw(const PointerImage& image, int width, int height) {
    // The pixel count must match exactly, since pixman trusts the stated size and would read past
    // a shorter vector.
    if (image.width <= 0 || image.height <= 0 ||
        image.argb.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) ||
        width < 1 || height < 1 || width > maxSide || height > maxSide) {
        return std::nullopt;
    }
    std::vector<std::uint32_t> scaled(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    // pixman only reads the source, whatever the pointer's constness says.
    pixman_image_t* from =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, image.width, image.height,
                                 const_cast<std::uint32_t*>(image.argb.data()), image.width * 4);
    pixman_image_t* to = pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, scaled.data(), width * 4);
    if (from == nullptr || to == nullptr) {
        if (from != nullptr) {
            pixman_image_unref(from);
        }
        if (to != nullptr) {
            pixman_image_unref(to);
        }
        return std::nullopt;
    }
    if (width != image.width || height != image.height) {
        pixman_transform_t transform;
        // The transform maps target positions back to source positions, hence source over target:
        // 32 pixels drawn 64 wide give 0.5.
        pixman_transform_init_scale(&transform, pixman_double_to_fixed(double(image.width) / width),
                                    pixman_double_to_fixed(double(image.height) / height));
        pixman_image_set_transform(from, &transform);
        pixman_image_set_filter(from, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        // The picture fills the whole rectangle: its edge pixels keep their own colour instead of
        // fading into the transparency beyond them.
        pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
    }
    // SRC replaces the target's pixels, alpha included, instead of blending over them.
    pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, width, height);
    pixman_image_unref(from);
    pixman_image_unref(to);

    std::vector<std::uint8_t> rgba(scaled.size() * 4);
    // Shifting the value gives the same order on any byte order: 0x80402010 becomes 40 20 10 80.
    for (std::size_t i = 0; i < scaled.size(); ++i) {
        const std::uint32_t p = scaled[i];
        rgba[i * 4 + 0] = static_cast<std::uint8_t>(p >> 16);
        rgba[i * 4 + 1] = static_cast<std::uint8_t>(p >> 8);
        rgba[i * 4 + 2] = static_cast<std::uint8_t>(p);
        rgba[i * 4 + 3] = static_cast<std::uint8_t>(p >> 24);
    }
    return rgba;
}

} // namespace kestrova::PointerImageDrawing
