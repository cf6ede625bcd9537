#pragma once

#include "core/messages/CursorImage.h"
#include "core/messages/CursorState.h"
#include "core/messages/StreamConfig.h"
#include "viewer/decoding/DecodedFrame.h"
#include "viewer/decoding/TileBuffer.h"
#include "viewer/renderer/PictureFit.h"
#include "viewer/renderer/PictureTiles.h"
#include "viewer/renderer/Quad.h"
#include "viewer/renderer/RenderDevice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrova {

// Draws the streamed picture and the host's pointer. Other threads hand it work through a small pending
// state under a lock; on the main thread a draw pass takes everything pending at once, copies the decoded
// tiles into the device's textures, hands the buffers back and reports the ids of every frame it took, so
// that the session client can acknowledge them. Painting the picture is a separate step (render()) that
// the window system may ask for at any time; the pass never waits for it, so a hidden window still
// acknowledges every frame.
//
// Per 64×64 tile the renderer keeps whether the tile shows its BC7 picture or its exact pixels, and a copy
// of the tiles themselves, from which a fresh graphics context gets the whole picture back.
//
// The screen shows a composed picture that the device keeps in the screen's colour: a tile is drawn into
// it once, at the first paint after it arrived (however many passes brought it meanwhile), and painting
// only places and scales that picture and draws the pointer over it. Where the drawable keeps what was
// painted, a paint redraws only what changed since the last one: the changed tiles' area and, when the
// pointer moved or changed its image, its old and new places.
class Renderer final {
public:
    struct TileCounts {
        int exactTiles = 0; // mask entries that are 1
        int maskTiles = 0;  // mask entries
    };

    // scheduleDraw: called from any thread to have drawPass() run once on the main thread soon.
    Renderer(RenderDevice& device, std::function<void()> scheduleDraw);

    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Set once before frames arrive. onPresented gets the ids of the frames each pass took, in the order
    // taken (an empty list when none were); onRecycle gets every tile buffer the renderer is done with.
    std::function<void(const std::vector<std::uint32_t>& ids)> onPresented;
    std::function<void(std::shared_ptr<TileBuffer> buffer)> onRecycle;

    // Any thread. Each changes the pending state under the lock and requests a draw.
    void setPendingConfig(const StreamConfig& config);
    void appendPendingFrame(DecodedFrame frame);
    void setPendingCursorImage(CursorImage image); // replaces one not yet drawn
    void setCursor(const CursorState& cursor);

    // Any thread. Schedules one draw pass unless one is scheduled and has not started.
    void requestDraw();

    // Any thread. Forgets everything pending (the buffers go back at once, their ids are never reported),
    // hides the pointer and makes the next pass drop the picture and the configuration.
    void reset();

    // Any thread: for the statistics.
    TileCounts tileCounts() const;

    // Main thread, with the device's context current: take, upload, hand back, report.
    void drawPass();

    // Main thread, with the device's context current: paint into a drawable of the given pixel size.
    // `drawableKept`: the drawable still holds what the last call painted into it, so only what changed
    // since needs painting.
    void render(int drawableWidth, int drawableHeight, bool drawableKept = false);

    // Main thread: whether the passes since the last paint changed anything a paint would show.
    bool paintWanted() const { return paintWanted_; }

    // Main thread: the screen's colour changed, so every tile is composed again at the next paint.
    void screenColourChanged();

    // Main thread. Replaces the mask and refreshes the counters.
    void setMask(std::vector<std::uint8_t> mask);

    // Main thread: the device lost its context and with it every texture.
    void deviceLost();
    // Main thread: the device has a fresh context. The picture in force is made again from the tiles kept
    // in memory (those that arrived while there was no context included), and so is the pointer image.
    void deviceRestored();

    // The 32-byte record for a rectangle of drawable pixels (origin top-left), a drawable size and a
    // rectangle of texture coordinates.
    static Quad quad(const Rect& rect, double drawableWidth, double drawableHeight, const Rect& uv);

    // Main-thread state, for tests.
    const std::optional<StreamConfig>& config() const { return config_; }
    const std::vector<std::uint8_t>& mask() const { return mask_; }

private:
    // A new picture of the configuration's size: nothing kept, the mask all BC7, the textures made.
    void startPicture(const StreamConfig& config);
    // The textures for the picture in force, made again and filled from the kept tiles.
    void restorePicture();
    void makeTextures(const TileGrid& grid);
    void upload(const std::vector<DecodedFrame>& frames);
    bool maskFits() const;
    // The tile is to be drawn into the composed picture at the next paint.
    void markStale(std::uint32_t tile);
    void markAllStale();
    // Where the pointer goes in the drawable for a picture placed at `fit`; none while it is not shown.
    std::optional<Rect> cursorPlace(const PictureRect& fit) const;
    // Paints `area` of the drawable (none: all of it), leaving the device clipped to it: black where the
    // picture placed at `fit` does not reach, the picture and the pointer.
    void paint(int drawableWidth, int drawableHeight, const std::optional<PictureRect>& area,
               const std::optional<PictureRect>& fit, const std::optional<Rect>& cursor);
    // The drawable pixels that the given tiles of the picture (placed at `fit`) can reach, filtering
    // included; empty when there are none.
    PictureRect tilesReach(const std::vector<std::uint32_t>& tiles, const PictureRect& fit) const;

    RenderDevice& device_;
    const std::function<void()> scheduleDraw_;

    // Main thread only.
    std::optional<StreamConfig> config_;
    bool hasPicture_ = false;
    bool hasExact_ = false;
    std::vector<std::uint8_t> mask_;
    PictureTiles tiles_;
    bool hasMaskTexture_ = false;
    bool maskChanged_ = false;
    bool hasCursorTexture_ = false;
    std::optional<CursorImage> cursorImage_;
    // Counts the pointer images made, so that a paint sees a new image even where its place is the same.
    std::uint64_t cursorImages_ = 0;
    CursorState drawnCursor_; // as the last pass found it
    // Tiles to draw into the composed picture at the next paint, once each.
    std::vector<std::uint8_t> stale_;
    std::vector<std::uint32_t> staleTiles_;
    bool paintWanted_ = true;
    // What the last paint put into the drawable, for the next one to paint only what changed.
    struct Painted {
        int drawableWidth = 0;
        int drawableHeight = 0;
        std::optional<PictureRect> fit; // none: no picture was shown
        std::optional<Rect> cursor;
        std::uint64_t cursorImage = 0; // of cursorImages_
    };
    std::optional<Painted> painted_;

    mutable std::mutex lock_;
    // Guarded by lock_.
    std::optional<StreamConfig> pendingConfig_;
    std::vector<DecodedFrame> pendingFrames_; // arrival order
    std::optional<CursorImage> pendingCursorImage_;
    CursorState cursor_;
    bool drawScheduled_ = false;
    bool resetRequested_ = false;
    TileCounts counts_;
};

} // namespace kestrova
