#include "viewer/renderer/Renderer.h"

#include "core/platform/ProgrammingError.h"
#include "viewer/decoding/TileGrid.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrova {

namespace {

constexpr int tileSide = 64;

} // namespace

Renderer::Renderer(RenderDevice& device, std::function<void()> scheduleDraw)
    : device_(device), scheduleDraw_(std::move(scheduleDraw)) {
    if (!scheduleDraw_) {
        programmingError("renderer without a way to schedule draws");
    }
}

void Renderer::setPendingConfig(const StreamConfig& config) {
    {
        const std::lock_guard guard(lock_);
        pendingConfig_ = config;
    }
    requestDraw();
}

void Renderer::appendPendingFrame(DecodedFrame frame) {
    if (!frame.buffer) {
        programmingError("decoded frame without a tile buffer");
    }
    {
        const std::lock_guard guard(lock_);
        pendingFrames_.push_back(std::move(frame));
    }
    requestDraw();
}

void Renderer::setPendingCursorImage(CursorImage image) {
    {
        const std::lock_guard guard(lock_);
        pendingCursorImage_ = std::move(image);
    }
    requestDraw();
}

void Renderer::setCursor(const CursorState& cursor) {
    {
        const std::lock_guard guard(lock_);
        cursor_ = cursor;
    }
    requestDraw();
}

void Renderer::requestDraw() {
    {
        const std::lock_guard guard(lock_);
        // The pass clears the flag before it takes anything, so a request that comes in during a pass
        // schedules exactly one more.
        if (std::exchange(drawScheduled_, true)) {
            return;
        }
    }
    scheduleDraw_();
}

void Renderer::reset() {
    std::vector<DecodedFrame> frames;
    {
        const std::lock_guard guard(lock_);
        frames.swap(pendingFrames_);
        pendingConfig_.reset();
        cursor_.visible = false;
        resetRequested_ = true;
    }
    for (DecodedFrame& frame : frames) {
        if (onRecycle) {
            onRecycle(std::move(frame.buffer));
        }
    }
    requestDraw();
}

Renderer::TileCounts Renderer::tileCounts() const {
    const std::lock_guard guard(lock_);
    return counts_;
}

void Renderer::setMask(std::vector<std::uint8_t> mask) {
    mask_ = std::move(mask);
    const auto exact =
        static_cast<int>(std::count_if(mask_.begin(), mask_.end(), [](auto flag) { return flag != 0; }));
    const std::lock_guard guard(lock_);
    counts_ = TileCounts{exact, static_cast<int>(mask_.size())};
}

bool Renderer::maskFits() const {
    return config_ && mask_.size() == TileGrid::of(*config_).total();
}

void Renderer::startPicture(const StreamConfig& config) {
    const TileGrid grid = TileGrid::of(config);
    tiles_.reset(grid);
    setMask(std::vector<std::uint8_t>(grid.total(), 0));
    makeTextures(grid);
}

void Renderer::makeTextures(const TileGrid& grid) {
    hasExact_ = false;
    hasPicture_ = device_.createPicture(grid.tilesX * tileSide, grid.tilesY * tileSide);
    hasMaskTexture_ = device_.createMask(grid.tilesX, grid.tilesY);
    maskChanged_ = true;
}

void Renderer::restorePicture() {
    const TileGrid grid = TileGrid::of(*config_);
    makeTextures(grid);
    if (!hasPicture_ || !maskFits()) {
        return;
    }
    const auto columns = static_cast<std::uint32_t>(grid.tilesX);
    bool anyExact = false;
    for (std::uint32_t tile = 0; tile < mask_.size(); ++tile) {
        if (const std::uint8_t* blocks = tiles_.find(TileFormat::bc7, tile)) {
            device_.uploadTile(TileFormat::bc7, static_cast<int>(tile % columns),
                               static_cast<int>(tile / columns), blocks);
        }
        anyExact = anyExact || mask_[tile] != 0;
    }
    if (anyExact) {
        hasExact_ = device_.createExact(grid.tilesX * tileSide, grid.tilesY * tileSide);
    }
    bool demoted = false;
    for (std::uint32_t tile = 0; tile < mask_.size(); ++tile) {
        if (mask_[tile] == 0) {
            continue;
        }
        const std::uint8_t* pixels = tiles_.find(TileFormat::bgra, tile);
        if (hasExact_ && pixels != nullptr) {
            device_.uploadTile(TileFormat::bgra, static_cast<int>(tile % columns),
                               static_cast<int>(tile / columns), pixels);
        } else {
            // Without the exact texture the tile shows its blocks rather than a black exact tile.
            mask_[tile] = 0;
            demoted = true;
        }
    }
    if (demoted) {
        setMask(std::move(mask_));
    }
    if (hasMaskTexture_) {
        maskChanged_ = false;
        device_.uploadMask(mask_);
    }
}

void Renderer::drawPass() {
    std::optional<StreamConfig> config;
    std::vector<DecodedFrame> frames;
    std::optional<CursorImage> cursorImage;
    bool resetTaken = false;
    {
        const std::lock_guard guard(lock_);
        drawScheduled_ = false;
        config = std::exchange(pendingConfig_, std::nullopt);
        frames.swap(pendingFrames_);
        cursorImage = std::exchange(pendingCursorImage_, std::nullopt);
        drawnCursor_ = cursor_;
        resetTaken = std::exchange(resetRequested_, false);
    }

    if (resetTaken) {
        config_.reset();
        device_.dropPictures();
        hasPicture_ = false;
        hasExact_ = false;
        tiles_.reset({});
        setMask({});
    }

    if (config) {
        device_.setColour(config->colour);
        // A new token or colour keeps the picture; only a new size starts it again.
        const bool sameSize = config_ && config_->width == config->width && config_->height == config->height;
        config_ = *config;
        if (!sameSize) {
            startPicture(*config);
        } else if (!hasPicture_ && device_.available()) {
            restorePicture();
        }
    }

    if (cursorImage) {
        if (device_.createCursor(*cursorImage)) {
            hasCursorTexture_ = true;
            cursorImage_ = std::move(*cursorImage);
        } else if (!device_.available()) {
            // Without a context nothing could be made; the image is made when the context comes, since
            // the host sends it again only when it changes.
            cursorImage_ = std::move(*cursorImage);
        }
    }

    if (!frames.empty()) {
        upload(frames);
        for (DecodedFrame& frame : frames) {
            if (onRecycle) {
                onRecycle(std::move(frame.buffer));
            }
        }
    }

    if (maskChanged_ && hasMaskTexture_ && maskFits()) {
        maskChanged_ = false;
        device_.uploadMask(mask_);
    }

    // Always last, whether or not anything could be uploaded or will be painted: the host sends no
    // more pictures until these come back.
    if (onPresented) {
        std::vector<std::uint32_t> ids;
        ids.reserve(frames.size());
        for (const DecodedFrame& frame : frames) {
            ids.push_back(frame.id);
        }
        onPresented(ids);
    }
}

void Renderer::upload(const std::vector<DecodedFrame>& frames) {
    // Without a context the tiles are kept for the next one; with a context that could not make the
    // picture there is nothing they could ever be shown on.
    const bool live = device_.available();
    if ((live && !hasPicture_) || !maskFits()) {
        return;
    }
    const TileGrid grid = TileGrid::of(*config_);
    for (const DecodedFrame& frame : frames) {
        // Decoded for a stream of another size: its indices name other places on this picture, or none.
        if (frame.grid != grid) {
            continue;
        }
        const bool bc7 = frame.format == TileFormat::bc7;
        if (!bc7 && frame.format != TileFormat::bgra) {
            programmingError("decoded frame of an unknown tile format");
        }
        const auto tileBytes = static_cast<std::size_t>(frame.format.bytes);
        if (frame.buffer->capacity() / tileBytes < frame.tiles.size()) {
            programmingError("decoded frame with more tiles than its buffer holds");
        }
        if (live && !bc7 && !hasExact_) {
            hasExact_ = device_.createExact(grid.tilesX * tileSide, grid.tilesY * tileSide);
            if (!hasExact_) {
                continue;
            }
        }
        const std::uint8_t flag = bc7 ? 0 : 1;
        const auto columns = static_cast<std::uint32_t>(grid.tilesX);
        for (std::size_t k = 0; k < frame.tiles.size(); ++k) {
            const std::uint32_t tile = frame.tiles[k];
            if (tile >= mask_.size()) {
                continue;
            }
            const std::uint8_t* bytes = frame.buffer->pointer() + k * tileBytes;
            tiles_.keep(frame.format, tile, bytes);
            if (live) {
                device_.uploadTile(frame.format, static_cast<int>(tile % columns),
                                   static_cast<int>(tile / columns), bytes);
            }
            if (mask_[tile] != flag) {
                mask_[tile] = flag;
                maskChanged_ = true;
            }
        }
    }
    if (maskChanged_) {
        setMask(std::move(mask_));
    }
}

void Renderer::render(int drawableWidth, int drawableHeight) {
    device_.clear(drawableWidth, drawableHeight);
    if (!hasPicture_ || !hasMaskTexture_ || !maskFits()) {
        return;
    }
    const int width = config_->width;
    const int height = config_->height;
    const PictureRect fit = fitPicture(drawableWidth, drawableHeight, width, height);
    if (fit.width < 1 || fit.height < 1) {
        return;
    }
    const auto sampling = fit.width == width && fit.height == height ? RenderDevice::Sampling::nearest
                                                                     : RenderDevice::Sampling::linear;
    const TileGrid grid = TileGrid::of(*config_);
    const Rect uv{0, 0, static_cast<double>(width) / (grid.tilesX * tileSide),
                  static_cast<double>(height) / (grid.tilesY * tileSide)};
    device_.drawPicture(quad(Rect{static_cast<double>(fit.x), static_cast<double>(fit.y),
                                  static_cast<double>(fit.width), static_cast<double>(fit.height)},
                             drawableWidth, drawableHeight, uv),
                        sampling);

    if (drawnCursor_.visible && hasCursorTexture_ && cursorImage_) {
        const double scale = static_cast<double>(fit.width) / width;
        const Rect where{
            fit.x + (static_cast<double>(drawnCursor_.x) - static_cast<double>(cursorImage_->hotX)) * scale,
            fit.y + (static_cast<double>(drawnCursor_.y) - static_cast<double>(cursorImage_->hotY)) * scale,
            cursorImage_->width * scale, cursorImage_->height * scale};
        device_.drawCursor(quad(where, drawableWidth, drawableHeight, Rect{0, 0, 1, 1}), sampling);
    }
}

void Renderer::deviceLost() {
    hasPicture_ = false;
    hasExact_ = false;
    hasMaskTexture_ = false;
    hasCursorTexture_ = false;
}

void Renderer::deviceRestored() {
    if (config_) {
        device_.setColour(config_->colour);
        restorePicture();
    }
    if (cursorImage_) {
        hasCursorTexture_ = device_.createCursor(*cursorImage_);
    }
}

Quad Renderer::quad(const Rect& rect, double drawableWidth, double drawableHeight, const Rect& uv) {
    // Standardised: a negative side counts from the other corner.
    const double minX = std::min(rect.x, rect.x + rect.width);
    const double minY = std::min(rect.y, rect.y + rect.height);
    const double width = std::abs(rect.width);
    const double height = std::abs(rect.height);
    const double minU = std::min(uv.x, uv.x + uv.width);
    const double minV = std::min(uv.y, uv.y + uv.height);
    Quad out;
    out.rect[0] = static_cast<float>(2 * minX / drawableWidth - 1);
    out.rect[1] = static_cast<float>(1 - 2 * minY / drawableHeight);
    out.rect[2] = static_cast<float>(2 * width / drawableWidth);
    out.rect[3] = static_cast<float>(2 * height / drawableHeight);
    out.uv[0] = static_cast<float>(minU);
    out.uv[1] = static_cast<float>(minV);
    out.uv[2] = static_cast<float>(std::abs(uv.width));
    out.uv[3] = static_cast<float>(std::abs(uv.height));
    return out;
}

} // namespace kestrova
