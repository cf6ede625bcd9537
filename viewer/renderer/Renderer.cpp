/*
 * Turns stream settings, decoded tiles and pointer changes into device calls, in two steps. The
 * setters store their value under a lock and ask for a draw; drawPass() then takes everything
 * pending, brings textures and mask up to date and hands buffers and frame ids back. render()
 * composes the tiles marked stale since the last time and repaints only what changed on the
 * drawable, if its old content is still there. Copies of the tiles, the mask and the pointer image
 * outlive the graphics context, so deviceLost() and deviceRestored() can bracket a change of
 * context without new data from the host.
 */
#include "viewer/renderer/Renderer.h"

#include "core/platform/ProgrammingError.h"
#include "viewer/decoding/TileGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kestrova {

namespace {

// Pixels along a tile's side, matching the device's tile sizes: 64 × 64 pixels of 4 bytes are
// 16384 bytes, and 16 × 16 BC7 blocks of 16 bytes are 4096.
constexpr int tileSide = 64;

} // namespace

Renderer::Renderer(RenderDevice& device, std::function<void()> scheduleDraw)
    : device_(device), scheduleDraw_(std::move(scheduleDraw)) {
    // Tests the member because the parameter of the same purpose has been moved from.
    if (!scheduleDraw_) {
        programmingError("renderer without a way to schedule draws");
    }
}

// A config that no pass has taken yet is overwritten, so only the newest counts. The guard's block
// ends before requestDraw(), which takes the lock itself.
void Renderer::setPendingConfig(const StreamConfig& config) {
    {
        const std::lock_guard guard(lock_);
        pendingConfig_ = config;
    }
    requestDraw();
}

// Frames queue up in order instead of replacing each other: each may carry different tiles, and
// each has a buffer and an id to give back.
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
    // Called with the lock released, so a callback that runs the pass at once can take it.
    scheduleDraw_();
}

// Drops what is pending but leaves the picture itself to the next pass, which sees
// resetRequested_. The frames are swapped out under the lock and recycled after it, so onRecycle
// runs unlocked.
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

// Taken by value so that a caller that edited mask_ in place can pass std::move(mask_): the vector
// travels through the parameter and back, and the counts are made again. Only the counts need the
// lock, because tileCounts() reads them under it.
void Renderer::setMask(std::vector<std::uint8_t> mask) {
    mask_ = std::move(mask);
    const auto exact =
        static_cast<int>(std::count_if(mask_.begin(), mask_.end(), [](auto flag) { return flag != 0; }));
    const std::lock_guard guard(lock_);
    counts_ = TileCounts{exact, static_cast<int>(mask_.size())};
}

// Also false without a config, so callers may dereference config_ once this holds.
bool Renderer::maskFits() const {
    return config_ && mask_.size() == TileGrid::of(*config_).total();
}

// config_ must already hold the new config: markAllStale() counts the tiles from it, not from the
// argument.
void Renderer::startPicture(const StreamConfig& config) {
    const TileGrid grid = TileGrid::of(config);
    tiles_.reset(grid);
    setMask(std::vector<std::uint8_t>(grid.total(), 0));
    makeTextures(grid);
    // Even the tiles that never come are shown as the composing makes black, in the screen's colour.
    markAllStale();
}

// stale_ holds a flag per tile and staleTiles_ the list of those set. The flag keeps the list free
// of duplicates, so a tile sent in two frames before one render is composed once.
void Renderer::markStale(std::uint32_t tile) {
    if (tile < stale_.size() && stale_[tile] == 0) {
        stale_[tile] = 1;
        staleTiles_.push_back(tile);
        paintWanted_ = true;
    }
}

// Without a config both lists end up empty, but a paint is still asked for.
void Renderer::markAllStale() {
    const std::size_t total = config_ ? TileGrid::of(*config_).total() : 0;
    stale_.assign(total, 1);
    staleTiles_.resize(total);
    for (std::size_t tile = 0; tile < total; ++tile) {
        staleTiles_[tile] = static_cast<std::uint32_t>(tile);
    }
    paintWanted_ = true;
}

void Renderer::screenColourChanged() {
    markAllStale();
}

// createPicture() drops the exact texture too, hence hasExact_ goes false first. A new mask
// texture does not have mask_ in it yet, so the mask counts as changed.
void Renderer::makeTextures(const TileGrid& grid) {
    hasExact_ = false;
    hasPicture_ = device_.createPicture(grid.tilesX * tileSide, grid.tilesY * tileSide);
    hasMaskTexture_ = device_.createMask(grid.tilesX, grid.tilesY);
    maskChanged_ = true;
}

// Fills fresh textures from the kept tiles. Blocks go up for every tile that has them, including
// those shown exact, since an exact tile may have to fall back on them further down; the exact
// texture is made only if some tile needs it.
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
    // Makes the counts again, so that tileCounts() stops counting the demoted tiles as exact.
    if (demoted) {
        setMask(std::move(mask_));
    }
    // The mask goes up after the demotions, so it never selects an exact tile that was not
    // uploaded. Clearing the flag spares drawPass() a second upload.
    if (hasMaskTexture_) {
        maskChanged_ = false;
        device_.uploadMask(mask_);
    }
    markAllStale();
}

// Takes all pending values in one locked step and does the device work unlocked. The order
// matters: the config comes before the frames, because upload() checks each frame's grid against
// it, and the mask goes up after the frames that change it.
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
        // An earlier wish to paint is kept. A pointer that moved away and back between two passes
        // compares equal and asks for nothing.
        paintWanted_ = paintWanted_ || !(drawnCursor_ == cursor_);
        drawnCursor_ = cursor_;
        resetTaken = std::exchange(resetRequested_, false);
    }

    // Handled before the config, so a stream that starts after reset() but before this pass is not
    // wiped along with the old one.
    if (resetTaken) {
        config_.reset();
        device_.dropPictures();
        hasPicture_ = false;
        hasExact_ = false;
        tiles_.reset({});
        setMask({});
        stale_.clear();
        staleTiles_.clear();
        paintWanted_ = true;
    }

    if (config) {
        // Both comparisons need the old config_, so they come before it is overwritten.
        const bool colourChanged = !config_ || config_->colour != config->colour;
        device_.setColour(config->colour);
        // A new token or colour keeps the picture; only a new size starts it again.
        const bool sameSize = config_ && config_->width == config->width && config_->height == config->height;
        config_ = *config;
        if (!sameSize) {
            startPicture(*config);
        } else if (!hasPicture_ && device_.available()) {
            restorePicture();
        } else if (colourChanged) {
            markAllStale();
        }
        paintWanted_ = true;
    }

    if (cursorImage) {
        paintWanted_ = true;
        // If the texture fails although a context is there, neither branch runs: the old texture
        // and the old cursorImage_ stay together, so the size and hot spot that cursorPlace() uses
        // still match what is drawn.
        if (device_.createCursor(*cursorImage)) {
            hasCursorTexture_ = true;
            cursorImage_ = std::move(*cursorImage);
            ++cursorImages_;
        } else if (!device_.available()) {
            // Without a context nothing could be made; the image is made when the context comes, since
            // the host sends it again only when it changes.
            cursorImage_ = std::move(*cursorImage);
        }
    }

    if (!frames.empty()) {
        upload(frames);
        // Buffers go back only after upload() has copied out of them. The frames stay in the
        // vector because their ids are reported at the end.
        for (DecodedFrame& frame : frames) {
            if (onRecycle) {
                onRecycle(std::move(frame.buffer));
            }
        }
    }

    // One upload a pass, however many frames changed the mask; without a mask texture the flag
    // stays set.
    if (maskChanged_ && hasMaskTexture_ && maskFits()) {
        maskChanged_ = false;
        device_.uploadMask(mask_);
    }

    // Always last, whether or not anything could be uploaded or will be painted: the host sends no
    // more pictures until these come back.
    if (onPresented) {
        // Frames that upload() skipped are listed too, and a pass without frames reports an empty
        // list.
        std::vector<std::uint32_t> ids;
        ids.reserve(frames.size());
        for (const DecodedFrame& frame : frames) {
            ids.push_back(frame.id);
        }
        onPresented(ids);
    }
}

// Works through the frames in order of arrival, so for a tile that occurs twice the later frame
// decides both its kept bytes and its mask flag.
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
        // Dividing the capacity avoids a product that could overflow: 16384 bytes hold four BC7
        // tiles but one BGRA tile.
        if (frame.buffer->capacity() / tileBytes < frame.tiles.size()) {
            programmingError("decoded frame with more tiles than its buffer holds");
        }
        // Made at the first exact frame. On failure the frame is skipped whole, mask included, so
        // no flag points at a texture that is not there; the next exact frame tries again.
        if (live && !bc7 && !hasExact_) {
            hasExact_ = device_.createExact(grid.tilesX * tileSide, grid.tilesY * tileSide);
            if (!hasExact_) {
                continue;
            }
        }
        // The latest format wins: blocks that arrive for an exact tile turn it back to blocks.
        const std::uint8_t flag = bc7 ? 0 : 1;
        const auto columns = static_cast<std::uint32_t>(grid.tilesX);
        for (std::size_t k = 0; k < frame.tiles.size(); ++k) {
            // k is the position in the buffer, tile the place in the picture. With tiles {5, 9} in
            // BC7 on 4 columns, the second one's bytes start at 4096 and go to column 1, row 2.
            const std::uint32_t tile = frame.tiles[k];
            // Skipped here because keep() treats an index outside the grid as a programming error.
            if (tile >= mask_.size()) {
                continue;
            }
            const std::uint8_t* bytes = frame.buffer->pointer() + k * tileBytes;
            tiles_.keep(frame.format, tile, bytes);
            // Without a context the kept copy and the mask suffice: restorePicture() uploads from
            // them and marks every tile stale.
            if (live) {
                device_.uploadTile(frame.format, static_cast<int>(tile % columns),
                                   static_cast<int>(tile / columns), bytes);
                markStale(tile);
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

// Composes first, then compares with painted_, the record of the last paint. A partial paint needs
// `drawableKept`, the same drawable size and the same fit; otherwise everything is painted.
void Renderer::render(int drawableWidth, int drawableHeight, bool drawableKept) {
    paintWanted_ = false;
    const bool pictureReady = hasPicture_ && hasMaskTexture_ && maskFits();
    std::vector<std::uint32_t> composed;
    if (pictureReady && !staleTiles_.empty()) {
        device_.composeTiles(staleTiles_, tiles_);
        // The swap empties staleTiles_ but keeps the list for tilesReach(). Clearing the flags
        // lets markStale() accept these tiles again. If the picture was not ready, the tiles stay
        // listed for a later render.
        composed.swap(staleTiles_);
        for (const std::uint32_t tile : composed) {
            stale_[tile] = 0;
        }
    }

    Painted now{drawableWidth, drawableHeight, std::nullopt, std::nullopt, cursorImages_};
    if (pictureReady) {
        const PictureRect fit = fitPicture(drawableWidth, drawableHeight, config_->width, config_->height);
        if (fit.width >= 1 && fit.height >= 1) {
            now.fit = fit;
            now.cursor = cursorPlace(fit);
        }
    }
    const bool partial = drawableKept && painted_ && painted_->drawableWidth == drawableWidth &&
                         painted_->drawableHeight == drawableHeight && painted_->fit == now.fit;
    const std::optional<Rect> paintedCursor = painted_ ? painted_->cursor : std::nullopt;
    // Another image in the same place (a busy pointer turning) changes the screen as much as a move.
    const bool cursorChanged =
        paintedCursor != now.cursor || (painted_ && painted_->cursorImage != now.cursorImage);
    // Replaced only after the old pointer place and image number have been read from it.
    painted_ = now;
    device_.beginPaint(drawableWidth, drawableHeight);
    if (!partial) {
        paint(drawableWidth, drawableHeight, std::nullopt, now.fit, now.cursor);
        return;
    }
    if (!now.fit) {
        return; // black before, black now
    }
    std::vector<PictureRect> areas;
    if (const PictureRect reach = tilesReach(composed, *now.fit); reach.width > 0) {
        areas.push_back(reach);
    }
    if (cursorChanged) {
        // The old place is repainted to remove the pointer and the new one to show it. If only the
        // image changed they are the same, and one area is enough. For example, x 10.4 and width
        // 16 give pixels 9 up to 28.
        const bool samePlace = paintedCursor == now.cursor;
        for (const std::optional<Rect>& place : {paintedCursor, samePlace ? std::nullopt : now.cursor}) {
            if (place) {
                // Whole pixels around it, with one more for the filter's reach.
                const double left = std::max(0.0, std::floor(place->x) - 1);
                const double top = std::max(0.0, std::floor(place->y) - 1);
                const double right = std::min<double>(drawableWidth, std::ceil(place->x + place->width) + 1);
                const double bottom =
                    std::min<double>(drawableHeight, std::ceil(place->y + place->height) + 1);
                if (right > left && bottom > top) {
                    areas.push_back(PictureRect{static_cast<int>(left), static_cast<int>(top),
                                                static_cast<int>(right - left),
                                                static_cast<int>(bottom - top)});
                }
            }
        }
    }
    // Areas may overlap without the pointer being blended twice, since each paint() first puts the
    // picture back under it within its own clip.
    for (const PictureRect& area : areas) {
        paint(drawableWidth, drawableHeight, area, now.fit, now.cursor);
    }
    device_.clip(std::nullopt);
}

// Paints from the bottom up within `area`, or the whole drawable if there is none: black bars,
// picture, pointer. A missing fit means black alone.
void Renderer::paint(int drawableWidth, int drawableHeight, const std::optional<PictureRect>& area,
                     const std::optional<PictureRect>& fit, const std::optional<Rect>& cursor) {
    if (!fit) {
        device_.clip(area);
        device_.clear();
        return;
    }
    // The picture is opaque: only the bars beside it are cleared, which a full screen of the picture's
    // shape does not have (a software renderer clears pixel by pixel).
    const std::vector<PictureRect> bars =
        uncovered(area.value_or(PictureRect{0, 0, drawableWidth, drawableHeight}), *fit);
    for (const PictureRect& bar : bars) {
        device_.clip(bar);
        device_.clear();
    }
    // The bars moved the clip, so it is set back before the picture is drawn.
    device_.clip(area);
    const int width = config_->width;
    const int height = config_->height;
    const bool ownSize = fit->width == width && fit->height == height;
    if (ownSize) {
        // A copy rather than a filtered draw: a software renderer then puts the picture on the screen
        // without a shader pass over every pixel.
        device_.copyPicture(*fit);
    } else {
        // The texture is whole tiles, so only the part the picture fills is shown: 1920 × 1080 on
        // 30 × 17 tiles has a texture 1088 high, and v ends at 1080 / 1088, about 0.993.
        const TileGrid grid = TileGrid::of(*config_);
        const Rect uv{0, 0, static_cast<double>(width) / (grid.tilesX * tileSide),
                      static_cast<double>(height) / (grid.tilesY * tileSide)};
        device_.drawPicture(quad(Rect{static_cast<double>(fit->x), static_cast<double>(fit->y),
                                      static_cast<double>(fit->width), static_cast<double>(fit->height)},
                                 drawableWidth, drawableHeight, uv));
    }
    const auto sampling = ownSize ? RenderDevice::Sampling::nearest : RenderDevice::Sampling::linear;
    if (cursor) {
        device_.drawCursor(quad(*cursor, drawableWidth, drawableHeight, Rect{0, 0, 1, 1}), sampling);
    }
}

// The hot spot is subtracted in picture pixels before scaling. For a picture 1920 wide shown 960
// wide from x 20, a pointer at 100 with hot spot 4 starts at 20 + 96 × 0.5 = 68.
std::optional<Rect> Renderer::cursorPlace(const PictureRect& fit) const {
    if (!drawnCursor_.visible || !hasCursorTexture_ || !cursorImage_) {
        return std::nullopt;
    }
    const double scale = static_cast<double>(fit.width) / config_->width;
    return Rect{
        fit.x + (static_cast<double>(drawnCursor_.x) - static_cast<double>(cursorImage_->hotX)) * scale,
        fit.y + (static_cast<double>(drawnCursor_.y) - static_cast<double>(cursorImage_->hotY)) * scale,
        cursorImage_->width * scale, cursorImage_->height * scale};
}

// Gives one rectangle around all the tiles, not one for each: tiles 5 and 10 on 4 columns span
// columns 1 to 2 and rows 1 to 2, so 6 and 9 are covered as well. At scale 1 and fit.x 0 that is x
// from 64 − 2 = 62 to 192 + 2 = 194, then cut to the fit.
PictureRect Renderer::tilesReach(const std::vector<std::uint32_t>& tiles, const PictureRect& fit) const {
    if (tiles.empty()) {
        return {};
    }
    const auto columns = static_cast<std::uint32_t>(TileGrid::of(*config_).tilesX);
    std::uint32_t firstColumn = columns;
    std::uint32_t lastColumn = 0;
    std::uint32_t firstRow = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t lastRow = 0;
    for (const std::uint32_t tile : tiles) {
        firstColumn = std::min(firstColumn, tile % columns);
        lastColumn = std::max(lastColumn, tile % columns);
        firstRow = std::min(firstRow, tile / columns);
        lastRow = std::max(lastRow, tile / columns);
    }
    const double scaleX = static_cast<double>(fit.width) / config_->width;
    const double scaleY = static_cast<double>(fit.height) / config_->height;
    // A filtered drawable pixel reads picture pixels up to one away, which may lie up to the scale apart.
    const double marginX = std::ceil(std::max(scaleX, 1.0)) + 1;
    const double marginY = std::ceil(std::max(scaleY, 1.0)) + 1;
    const double left =
        std::max<double>(fit.x, std::floor(fit.x + firstColumn * tileSide * scaleX) - marginX);
    const double top = std::max<double>(fit.y, std::floor(fit.y + firstRow * tileSide * scaleY) - marginY);
    const double right = std::min<double>(fit.x + fit.width,
                                          std::ceil(fit.x + (lastColumn + 1) * tileSide * scaleX) + marginX);
    const double bottom =
        std::min<double>(fit.y + fit.height, std::ceil(fit.y + (lastRow + 1) * tileSide * scaleY) + marginY);
    // render() takes a width of 0 as nothing to repaint.
    if (right <= left || bottom <= top) {
        return {};
    }
    return PictureRect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                       static_cast<int>(bottom - top)};
}

// Only what lived in the context is forgotten; config_, the mask, the kept tiles and cursorImage_
// stay for deviceRestored(). Without painted_ the next render paints everything.
void Renderer::deviceLost() {
    painted_.reset();
    hasPicture_ = false;
    hasExact_ = false;
    hasMaskTexture_ = false;
    hasCursorTexture_ = false;
}

// The colour is set first because it holds only for tiles composed afterwards. If the pointer
// texture fails, cursorPlace() gives no place and no pointer is drawn.
void Renderer::deviceRestored() {
    if (config_) {
        device_.setColour(config_->colour);
        restorePicture();
    }
    if (cursorImage_) {
        hasCursorTexture_ = device_.createCursor(*cursorImage_);
    }
}

// Maps drawable pixels to the range −1 to 1 and turns y over, since the drawable counts down from
// the top and device coordinates count up. In a 200 × 100 drawable, a rectangle at (50, 25) of 100
// × 50 becomes corner (−0.5, 0.5) with width and height 1.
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
