/*
 * Answers the renderer's device calls without drawing: calls store their arguments in public
 * fields or raise a counter, and a test reads these afterwards. Flags set by the test decide
 * whether the create calls succeed. Uploads and draws are recorded even when there is no picture,
 * and the lists only grow, so dropping a picture does not empty them.
 */
#pragma once

#include "viewer/renderer/RenderDevice.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrova::test {

// Stands in for the GPU: keeps what the renderer asked for, and can refuse creations on request.
class RecordingDevice final : public RenderDevice {
public:
    struct Upload {
        TileFormat format;
        int column;
        int row;
        std::uint8_t firstByte; // which tile of the buffer was copied

        friend bool operator==(const Upload&, const Upload&) = default;
    };
    struct Draw {
        Quad quad;
        Sampling sampling;
    };

    bool isAvailable = true;
    bool refuseExact = false;
    bool refuseCursor = false;

    int picturesCreated = 0;
    int masksCreated = 0;
    // Empty before the first creation, after a refused one and after a drop.
    std::optional<std::pair<int, int>> picture; // width, height
    bool exact = false;
    std::vector<Upload> uploads;
    std::vector<std::vector<std::uint8_t>> maskUploads;
    std::vector<CursorImage> cursors;
    std::optional<StreamColour> colour;
    std::vector<std::vector<std::uint32_t>> compositions;
    std::vector<std::optional<PictureRect>> clips;
    int clears = 0;
    std::vector<Quad> pictureDraws;
    std::vector<PictureRect> pictureCopies;
    std::vector<Draw> cursorDraws;

    bool available() const override { return isAvailable; }
    bool createPicture(int width, int height) override {
        // The old picture goes first, so a refused creation leaves no picture and no exact one
        // either.
        exact = false;
        picture.reset();
        if (!isAvailable) {
            return false;
        }
        ++picturesCreated;
        picture = std::pair{width, height};
        return true;
    }
    bool createExact(int, int) override {
        // Needs a picture: without a successful createPicture() before it, this is refused even on
        // an available device. A refusal also clears an earlier success.
        exact = isAvailable && !refuseExact && picture.has_value();
        return exact;
    }
    void dropPictures() override {
        picture.reset();
        exact = false;
    }
    bool createMask(int, int) override {
        masksCreated += isAvailable ? 1 : 0;
        return isAvailable;
    }
    bool createCursor(const CursorImage& image) override {
        if (!isAvailable || refuseCursor) {
            return false;
        }
        cursors.push_back(image);
        return true;
    }
    void uploadTile(TileFormat format, int column, int row, const std::uint8_t* tile) override {
        // Reads one byte and does not keep the pointer, so the tile must hold at least one byte
        // during the call.
        uploads.push_back(Upload{format, column, row, tile[0]});
    }
    void uploadMask(std::span<const std::uint8_t> mask) override {
        // Copied, because a span does not own its bytes and the caller may reuse them.
        maskUploads.emplace_back(mask.begin(), mask.end());
    }
    void setColour(StreamColour value) override { colour = value; }
    void composeTiles(std::span<const std::uint32_t> tiles, const PictureTiles&) override {
        compositions.emplace_back(tiles.begin(), tiles.end());
    }
    void beginPaint(int, int) override {}
    void clip(const std::optional<PictureRect>& area) override { clips.push_back(area); }
    void clear() override { ++clears; }
    void drawPicture(const Quad& quad) override { pictureDraws.push_back(quad); }
    void copyPicture(const PictureRect& place) override { pictureCopies.push_back(place); }
    void drawCursor(const Quad& quad, Sampling sampling) override {
        cursorDraws.push_back(Draw{quad, sampling});
    }
};

} // namespace kestrova::test
