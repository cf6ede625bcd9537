/*
 * Encodes pictures into per-tile digests so that session code can be tested on which tiles
 * changed. A size is set with configure(), then encode() logs the call, takes the next scripted
 * result if there is one, runs pass() over the listed tiles and hands out the stored blocks.
 * pass() has examine() compare each listed tile with what was stored last time and store the new
 * content. A forced flag, raised by configure(), forceFull() or a scripted failure, makes the next
 * pass report all tiles. With studio on, exact pixels are kept and compared beside the digests.
 */
#pragma once

#include "host/capture/PinnedTiles.h"
#include "host/session/FrameEncoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kestrova::test {

// A stand-in for the tile encoder that keeps the real one's rules (FrameEncoderBehaviourTest runs both
// through the same cases) without its cost: a tile's "blocks" are 16-byte digests of its 4 x 4 pixel
// blocks, colour only as BC7 reads it, so they change when the tile's colours do. It writes down what it
// was asked, and a script can stand in for the results of the next passes.
class FakeFrameEncoder final : public FrameEncoder {
public:
    struct Call {
        std::optional<std::vector<std::uint32_t>> candidates; // absent: every tile
        bool forced = false;
    };

    int width() const override { return width_; }
    int height() const override { return height_; }
    // Rounds up, so a partly covered column counts: a width of 130 gives 193 / 64 = 3 tiles.
    int tilesX() const override { return (width_ + 63) / 64; }
    int tilesY() const override { return (height_ + 63) / 64; }
    std::uint32_t tileCount() const { return static_cast<std::uint32_t>(tilesX() * tilesY()); }

    void configure(int width, int height) override {
        width_ = width;
        height_ = height;
        ++configures;
        forced_ = true;
        // Each tile has 4096 bytes: 256 blocks of 16. A new buffer, rather than a cleared one,
        // leaves earlier results with their bytes.
        blocks_ =
            std::make_shared<std::vector<std::uint8_t>>(tileCount() * std::size_t{4096}, std::uint8_t{0});
        // The old exact copy was sized for the old tile count, so it is dropped and made anew if
        // studio is on.
        pixels_.reset();
        if (studio_) {
            allocatePixels();
        }
    }
    void forceFull() override { forced_ = true; }
    bool studio() const override { return studio_; }
    void enableStudio() override {
        studio_ = true;
        allocatePixels();
    }
    void disableStudio() override {
        studio_ = false;
        pixels_.reset();
    }
    bool hasPixels() const override { return pixels_ != nullptr; }

    // A scripted failure stops the pass before it looks at anything; any other scripted result replaces
    // the lists the pass found.
    Result encode(const PictureView& picture,
                  std::optional<std::span<const std::uint32_t>> candidates) override {
        Call call;
        // Noted before pass() clears the flag.
        call.forced = forced_;
        if (candidates) {
            // Copied because the span only borrows the caller's list.
            call.candidates.emplace(candidates->begin(), candidates->end());
        }
        calls.push_back(call);
        std::optional<Result> scripted;
        if (!script.empty()) {
            scripted = std::move(script.front());
            script.pop_front();
        }
        if (scripted && scripted->failed) {
            // A failed pass leaves the flag up, so the next pass to run covers every tile,
            // whatever candidates it is given.
            forced_ = true;
            Result failure;
            failure.failed = true;
            return failure;
        }
        // Runs even with a scripted result, so the stored tiles follow the picture and only the
        // two lists are replaced.
        Result result = pass(picture, candidates);
        if (scripted) {
            result.changed = std::move(scripted->changed);
            result.pixelsChanged = std::move(scripted->pixelsChanged);
        }
        result.blocks = std::make_shared<const PinnedTiles>(blocks_, 4096, tileCount());
        result.exact = exactTiles();
        return result;
    }

    std::shared_ptr<const TileSource> exactTiles() const override {
        if (!pixels_) {
            return nullptr;
        }
        return std::make_shared<const PinnedTiles>(pixels_, 16384, tileCount());
    }

    bool forced() const { return forced_; }

    std::deque<Result> script;
    std::vector<Call> calls;
    int configures = 0;

private:
    void allocatePixels() {
        // Zeroed words differ from every pixel examine() stores, whose top byte is 0xFF, so the
        // first look at a tile afterwards reports its pixels as changed. There is room for one
        // tile even before a size is set.
        pixels_ =
            std::make_shared<std::vector<std::uint32_t>>(std::max(tileCount(), 1U) * std::size_t{4096}, 0U);
    }

    Result pass(const PictureView& picture, std::optional<std::span<const std::uint32_t>> candidates) {
        const std::uint32_t n = tileCount();
        std::vector<bool> listed(n, false);
        if (!candidates || forced_) {
            listed.assign(n, true);
        } else {
            for (const std::uint32_t tile : *candidates) {
                // Numbers past the grid are skipped, and a tile listed twice is examined once.
                if (tile < n) {
                    listed[tile] = true;
                }
            }
        }
        // Returning here leaves the forced flag as it was, so an empty picture does not use up a
        // forced pass.
        if (std::find(listed.begin(), listed.end(), true) == listed.end() || picture.width <= 0 ||
            picture.height <= 0) {
            return {};
        }
        // Results still held keep the bytes they were given.
        if (blocks_.use_count() > 1) {
            blocks_ = std::make_shared<std::vector<std::uint8_t>>(*blocks_);
        }
        if (pixels_ && pixels_.use_count() > 1) {
            pixels_ = std::make_shared<std::vector<std::uint32_t>>(*pixels_);
        }
        Result result;
        for (std::uint32_t tile = 0; tile < n; ++tile) {
            if (!listed[tile]) {
                continue;
            }
            const auto [blocksChanged, pixelsChanged] = examine(picture, tile);
            // Forcing adds to the digest list alone; the pixel list still holds just real
            // differences.
            if (blocksChanged || forced_) {
                result.changed.push_back(tile);
            }
            if (pixelsChanged) {
                result.pixelsChanged.push_back(tile);
            }
        }
        forced_ = false;
        return result;
    }

    // Stores the tile's digests (and exact words) for the picture, the last column and row repeated past
    // its edge or the stream's; tells whether each changed.
    std::pair<bool, bool> examine(const PictureView& picture, std::uint32_t tile) {
        const int w = std::min(picture.width, width_);
        const int h = std::min(picture.height, height_);
        const int originX = static_cast<int>(tile % static_cast<std::uint32_t>(tilesX())) * 64;
        const int originY = static_cast<int>(tile / static_cast<std::uint32_t>(tilesX())) * 64;
        // Counts the tile's columns that the picture covers. With w = 130, the tile at originX 128
        // has 2, and its other 62 repeat column 129. A tile wholly to the right of the picture has
        // 0.
        const int inside = std::clamp(w - originX, 0, 64);
        std::array<std::uint32_t, 4096> words{};
        for (int y = 0; y < 64; ++y) {
            const std::uint8_t* row =
                picture.data + static_cast<std::size_t>(std::min(originY + y, h - 1)) * picture.bytesPerRow;
            std::uint32_t* out = words.data() + static_cast<std::size_t>(y) * 64;
            std::memcpy(out, row + static_cast<std::size_t>(originX) * 4,
                        static_cast<std::size_t>(inside) * 4);
            for (int x = inside; x < 64; ++x) {
                std::memcpy(out + x, row + static_cast<std::size_t>(w - 1) * 4, 4);
            }
        }
        for (std::uint32_t& word : words) {
            word = (word & 0xFFFFFFU) | 0xFF000000U; // the colour as BC7 and the exact copy keep it
        }

        std::array<std::uint32_t, 1024> digests{};
        for (std::size_t block = 0; block < 256; ++block) {
            for (std::size_t row = 0; row < 4; ++row) {
                // Blocks run row by row, 16 across: block 17 is in block row 1, block column 1, so
                // its first texel is word (1 * 4 + 0) * 64 + 1 * 4 = 260.
                const std::uint32_t* texels = words.data() + (block / 16 * 4 + row) * 64 + block % 16 * 4;
                std::uint32_t mixed = 0x811C9DC5U;
                for (std::size_t column = 0; column < 4; ++column) {
                    mixed = (mixed ^ texels[column]) * 0x9E3779B1U;
                }
                // One 4-byte digest per texel row, four to a block, so 256 blocks fill the tile's
                // 4096 bytes.
                digests[block * 4 + row] = mixed;
            }
        }
        std::uint8_t* stored = blocks_->data() + static_cast<std::size_t>(tile) * 4096;
        const bool blocksChanged = std::memcmp(stored, digests.data(), 4096) != 0;
        std::memcpy(stored, digests.data(), 4096);
        bool pixelsChanged = false;
        if (pixels_) {
            // Here 4096 counts words, not bytes as for the blocks above; those words make up the
            // 16384 bytes compared.
            std::uint32_t* exact = pixels_->data() + static_cast<std::size_t>(tile) * 4096;
            pixelsChanged = std::memcmp(exact, words.data(), 16384) != 0;
            std::memcpy(exact, words.data(), 16384);
        }
        return {blocksChanged, pixelsChanged};
    }

    int width_ = 0;
    int height_ = 0;
    bool studio_ = false;
    bool forced_ = true;
    std::shared_ptr<std::vector<std::uint8_t>> blocks_ = std::make_shared<std::vector<std::uint8_t>>();
    std::shared_ptr<std::vector<std::uint32_t>> pixels_;
};

} // namespace kestrova::test
