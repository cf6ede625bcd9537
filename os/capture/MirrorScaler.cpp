#include "os/capture/MirrorScaler.h"

#include "core/platform/ProgrammingError.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrova {

namespace {

// Tasks are tiles: long enough rows to keep pixman's inner loops busy, small enough to spread a dirty
// area over the threads and to keep the fixed-point drift of the scale small.
constexpr int tileRows = 32;
constexpr int tileColumns = 256;
constexpr pixman_fixed_t weightRounding = pixman_fixed_1 / 256;

// pixman's own conversion cuts towards zero; a step that is short by almost 1/65536 adds up along a tile.
pixman_fixed_t toFixed(double value) {
    return static_cast<pixman_fixed_t>(std::lround(value * pixman_fixed_1));
}

std::uint32_t* pixels(const PixelBuffer& buffer) {
    return reinterpret_cast<std::uint32_t*>(buffer.data);
}

} // namespace

MirrorScaler::MirrorScaler(int sourceWidth, int sourceHeight, pixman_box32_t destination)
    : sourceWidth_(sourceWidth), sourceHeight_(sourceHeight), destination_(destination) {
    const int width = destination.x2 - destination.x1;
    const int height = destination.y2 - destination.y1;
    if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0) {
        programmingError("mirror scaling of an empty picture");
    }
    scaleX_ = double(width) / sourceWidth;
    scaleY_ = double(height) / sourceHeight;
}

pixman_box32_t MirrorScaler::mapOutward(const pixman_box32_t& box) const {
    // Output pixel d samples the source at (d − origin + ½) / scale − ½ and reads the two source pixels
    // around that point, so source pixels [a, b) reach the outputs whose sample lies in (a − 1, b). One
    // more pixel either side absorbs the filter's fixed-point rounding.
    const auto low = [](int origin, double scale, int a) {
        return static_cast<int>(std::floor(origin + (a - 0.5) * scale - 0.5)) - 1;
    };
    const auto high = [](int origin, double scale, int b) {
        return static_cast<int>(std::ceil(origin + (b + 0.5) * scale - 0.5)) + 1;
    };
    pixman_box32_t out{low(destination_.x1, scaleX_, box.x1), low(destination_.y1, scaleY_, box.y1),
                       high(destination_.x1, scaleX_, box.x2), high(destination_.y1, scaleY_, box.y2)};
    out.x1 = std::clamp(out.x1, destination_.x1, destination_.x2);
    out.x2 = std::clamp(out.x2, destination_.x1, destination_.x2);
    out.y1 = std::clamp(out.y1, destination_.y1, destination_.y2);
    out.y2 = std::clamp(out.y2, destination_.y1, destination_.y2);
    return out;
}

void MirrorScaler::draw(const PixelBuffer& source, PixelBuffer& output, std::span<const pixman_box32_t> areas,
                        ParallelFor* loop) const {
    if (source.width != sourceWidth_ || source.height != sourceHeight_ || output.width < destination_.x2 ||
        output.height < destination_.y2) {
        programmingError("mirror scaling between pictures of the wrong size");
    }
    std::vector<pixman_box32_t> tiles;
    for (const pixman_box32_t& area : areas) {
        const pixman_box32_t box{std::max(area.x1, destination_.x1), std::max(area.y1, destination_.y1),
                                 std::min(area.x2, destination_.x2), std::min(area.y2, destination_.y2)};
        for (int y = box.y1; y < box.y2; y += tileRows) {
            for (int x = box.x1; x < box.x2; x += tileColumns) {
                tiles.push_back({x, y, std::min(x + tileColumns, box.x2), std::min(y + tileRows, box.y2)});
            }
        }
    }

    const double stepX = 1.0 / scaleX_;
    const double stepY = 1.0 / scaleY_;
    // Each tile gets images of its own (pixman images are not meant to be shared between threads) and a
    // transform of its own that starts exactly at the tile: a 16.16 step repeated across a whole picture
    // drifts by several levels at hard edges, across one tile by a fraction of one.
    const auto drawTile = [&](std::size_t index) {
        const pixman_box32_t& tile = tiles[index];
        pixman_image_t* from = pixman_image_create_bits(PIXMAN_x8r8g8b8, source.width, source.height,
                                                        pixels(source), static_cast<int>(source.bytesPerRow));
        pixman_image_t* to = pixman_image_create_bits(PIXMAN_a8r8g8b8, output.width, output.height,
                                                      pixels(output), static_cast<int>(output.bytesPerRow));
        pixman_transform_t transform;
        pixman_transform_init_scale(&transform, toFixed(stepX), toFixed(stepY));
        // pixman cuts the sample position down to 1/128 of a pixel for its weights; half of that added
        // here turns the cut into rounding.
        transform.matrix[0][2] = toFixed((tile.x1 - destination_.x1) * stepX) + weightRounding;
        transform.matrix[1][2] = toFixed((tile.y1 - destination_.y1) * stepY) + weightRounding;
        pixman_image_set_transform(from, &transform);
        pixman_image_set_filter(from, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        // Edges repeat their own pixels rather than fade into black.
        pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
        pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, tile.x1, tile.y1,
                                 tile.x2 - tile.x1, tile.y2 - tile.y1);
        pixman_image_unref(from);
        pixman_image_unref(to);
    };
    if (loop == nullptr || tiles.size() < 2) {
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            drawTile(i);
        }
        return;
    }
    loop->run(tiles.size(), drawTile);
}

} // namespace kestrova
