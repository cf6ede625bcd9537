#include "host/capture/BC7Encoder.h"

#include "core/messages/ProtocolError.h"
#include "core/platform/ProgrammingError.h"
#include "host/capture/BC7Kernel.h"
#include "host/capture/BC7Reference.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <limits>
#include <new>
#include <span>

namespace kestrova {

namespace {

constexpr int kTileSide = 64;
constexpr std::size_t kTileWords = 4096; // pixels of one tile
constexpr std::size_t kTileBlockBytes = 4096;
constexpr std::uint32_t kBlocksChanged = 1;
constexpr std::uint32_t kPixelsChanged = 2;

const char* const kNoMemory = "Could not allocate memory for the stream";

// Words after each row of the last input: its rows then do not lie a whole number of pages apart like the
// picture's, so that the two do not contend for the same cache sets.
constexpr std::size_t kLastInputPadding = 16;
// Picture rows that one task of the still sweep compares, across the whole width: both the picture and the
// last input are then read as long runs, as a memcmp of the frame would.
constexpr int kSweepRows = 16;

// Whether a row of 64 pixels equals the last input's. Inline and without an early exit: on a still screen
// every byte is read anyway, and a call per row cost more than the reading.
bool rowUnchanged(const std::uint8_t* now, const std::uint32_t* last) {
    const auto* before = reinterpret_cast<const std::uint8_t*>(last);
    std::uint64_t difference = 0;
    for (std::size_t i = 0; i < kTileSide * 4; i += 8) {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, now + i, 8);
        std::memcpy(&b, before + i, 8);
        difference |= a ^ b;
    }
    return difference == 0;
}

// Whether four rows of 64 pixels, each starting `offset` bytes into its picture row, equal the last input's
// four rows, `lastStride` words apart.
bool bandUnchanged(const std::array<const std::uint8_t*, 4>& rows, std::size_t offset,
                   const std::uint32_t* last, std::size_t lastStride) {
    bool same = true;
    for (std::size_t r = 0; r < 4; ++r) {
        same &= rowUnchanged(rows[r] + offset, last + r * lastStride);
    }
    return same;
}

} // namespace

struct BC7Encoder::Pass {
    const PictureView* picture = nullptr;
    int width = 0; // picture pixels read: min(picture, stream)
    int height = 0;
    bool force = false;
    std::uint32_t* exact = nullptr; // the exact-pixel words, or null outside Studio mode
    bool useLastInput = false;
};

BC7Encoder::BC7Encoder(std::shared_ptr<ParallelFor> loop) : BC7Encoder(std::move(loop), Options{}) {}

BC7Encoder::BC7Encoder(std::shared_ptr<ParallelFor> loop, Options options)
    : loop_(std::move(loop)), options_(options) {
    if (!loop_) {
        programmingError("BC7Encoder needs a parallel loop");
    }
}

void BC7Encoder::configure(int width, int height) {
    if (width < 0 || height < 0) {
        programmingError("BC7Encoder::configure: negative size");
    }
    // Old contents are never reused; until the new buffers stand the encoder is unconfigured.
    configured_ = false;
    width_ = height_ = tilesX_ = tilesY_ = 0;
    tileCount_ = 0;
    blocks_.reset();
    dirty_ = {};
    tileList_ = {};
    listed_ = {};
    lastInput_.reset();
    lastInputValid_ = {};
    still_ = {};
    pixels_.reset();

    const int tilesX = (width + kTileSide - 1) / kTileSide;
    const int tilesY = (height + kTileSide - 1) / kTileSide;
    const std::uint64_t tiles = static_cast<std::uint64_t>(tilesX) * static_cast<std::uint64_t>(tilesY);
    if (tiles > std::numeric_limits<std::uint32_t>::max() ||
        tiles > std::numeric_limits<std::size_t>::max() / (kTileWords * 4 * 2)) {
        throw ProtocolError(kNoMemory);
    }
    const auto n = static_cast<std::size_t>(tiles);
    try {
        blocks_ = std::make_shared<std::vector<std::uint8_t>>(n * kTileBlockBytes, std::uint8_t{0});
        dirty_.assign(n, 0);
        tileList_.reserve(n);
        listed_.assign(n, 0);
        if (options_.speedUps) {
            lastInput_ = std::make_unique_for_overwrite<std::uint32_t[]>(
                static_cast<std::size_t>(tilesY) * kTileSide *
                (static_cast<std::size_t>(tilesX) * kTileSide + kLastInputPadding));
            lastInputValid_.assign(n, 0);
        }
    } catch (const std::bad_alloc&) {
        blocks_.reset();
        dirty_ = {};
        tileList_ = {};
        listed_ = {};
        lastInput_.reset();
        lastInputValid_ = {};
        throw ProtocolError(kNoMemory);
    }
    width_ = width;
    height_ = height;
    tilesX_ = tilesX;
    tilesY_ = tilesY;
    tileCount_ = static_cast<std::uint32_t>(n);
    configured_ = true;
    forceFull_ = true;
    if (studio_) {
        allocatePixels();
    }
}

void BC7Encoder::allocatePixels() {
    pixels_.reset();
    try {
        pixels_ = std::make_shared<std::vector<std::uint32_t>>(
            std::max<std::size_t>(tileCount_, 1) * kTileWords, 0U);
    } catch (const std::bad_alloc&) {
        pixels_.reset();
    }
}

std::span<const std::uint32_t> BC7Encoder::pixels() const {
    if (!pixels_) {
        return {};
    }
    return *pixels_;
}

std::span<const std::uint8_t> BC7Encoder::blocks() const {
    if (!blocks_) {
        return {};
    }
    return *blocks_;
}

const std::uint8_t* BC7Encoder::tileBytes(std::uint32_t tile) const {
    if (tile >= tileCount_) {
        programmingError("BC7Encoder: tile index past the tile count");
    }
    return blocks_->data() + static_cast<std::size_t>(tile) * kTileBlockBytes;
}

PinnedTiles BC7Encoder::blockTiles() const {
    return PinnedTiles(blocks_, kTileBlockBytes, tileCount_);
}

PinnedTiles BC7Encoder::exactTiles() const {
    return PinnedTiles(pixels_, kTileWords * 4, tileCount_);
}

bool BC7Encoder::unshareBuffers() {
    // Only the encoder hands out shares, on this queue, so a count of one cannot grow behind our back.
    try {
        if (blocks_ && blocks_.use_count() > 1) {
            blocks_ = std::make_shared<std::vector<std::uint8_t>>(*blocks_);
        }
        if (pixels_ && pixels_.use_count() > 1) {
            pixels_ = std::make_shared<std::vector<std::uint32_t>>(*pixels_);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // A holder on another thread may have let go just now: its release of the count and this fence order
    // its last reads before the writes that follow.
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
}

void BC7Encoder::dropCache() {
    std::fill(lastInputValid_.begin(), lastInputValid_.end(), 0);
}

BC7Encoder::Changes BC7Encoder::failedPass() {
    // Trust nothing of this pass: the next one looks at every tile afresh.
    forceFull_ = true;
    dropCache();
    Changes failure;
    failure.failed = true;
    return failure;
}

BC7Encoder::Changes BC7Encoder::encode(const PictureView& picture,
                                       std::optional<std::span<const std::uint32_t>> candidates) {
    if (!configured_) {
        return {};
    }
    const std::uint32_t n = tileCount_;
    tileList_.clear();
    if (!candidates || forceFull_) {
        for (std::uint32_t t = 0; t < n; ++t) {
            tileList_.push_back(t);
        }
    } else {
        // A repeated index would let two workers write one block; keep its first place only.
        for (std::uint32_t t : *candidates) {
            if (t < n && listed_[t] == 0) {
                listed_[t] = 1;
                tileList_.push_back(t);
            }
        }
        for (std::uint32_t t : tileList_) {
            listed_[t] = 0;
        }
    }
    if (tileList_.empty()) {
        return {};
    }

    if (picture.width < 0 || picture.height < 0) {
        programmingError("BC7Encoder::encode: negative picture size");
    }
    if (picture.width == 0 || picture.height == 0) {
        return {};
    }
    if (picture.data == nullptr || picture.bytesPerRow < static_cast<std::size_t>(picture.width) * 4) {
        programmingError("BC7Encoder::encode: picture without pixels or with rows shorter than its width");
    }
    if (pixels_ && pixels_->size() != std::max<std::size_t>(n, 1) * kTileWords) {
        programmingError("BC7Encoder::encode: the exact-pixel buffer does not fit the tile grid");
    }

    if (!unshareBuffers()) {
        return failedPass();
    }

    std::fill(dirty_.begin(), dirty_.end(), 0);
    Pass pass;
    pass.picture = &picture;
    pass.width = std::min(picture.width, width_);
    pass.height = std::min(picture.height, height_);
    pass.force = forceFull_;
    pass.exact = pixels_ ? pixels_->data() : nullptr;
    pass.useLastInput = options_.speedUps;

    if (pass.useLastInput && pass.exact == nullptr && tileList_.size() == n) {
        // Every tile is listed: tiles whose input stands still are found first, reading the picture row after
        // row as it lies in memory, and only the others become tile tasks.
        try {
            sweepStill(pass);
        } catch (...) {
            return failedPass();
        }
        std::size_t kept = 0;
        for (const std::uint32_t t : tileList_) {
            if (still_[t] == 0) {
                tileList_[kept++] = t;
            } else if (pass.force) {
                dirty_[t] |= kBlocksChanged;
            }
        }
        tileList_.resize(kept);
    }

    // One task per tile; a short list is cut into bands of block rows so that every thread has work.
    const std::size_t wanted = static_cast<std::size_t>(std::max(loop_->threadCount(), 1)) * 4;
    int parts = 1;
    while (parts < 16 && tileList_.size() * static_cast<std::size_t>(parts) < wanted) {
        parts *= 2;
    }
    try {
        loop_->run(tileList_.size() * static_cast<std::size_t>(parts), [&](std::size_t task) {
            encodeTilePart(pass, tileList_[task / static_cast<std::size_t>(parts)],
                           static_cast<int>(task % static_cast<std::size_t>(parts)), parts);
        });
    } catch (...) {
        // Some blocks may be stored and some not.
        return failedPass();
    }

    if (options_.speedUps) {
        for (std::uint32_t t : tileList_) {
            lastInputValid_[t] = 1;
        }
    }
    forceFull_ = false;
    Changes changes;
    for (std::uint32_t t = 0; t < n; ++t) {
        if ((dirty_[t] & kBlocksChanged) != 0) {
            changes.changed.push_back(t);
        }
        if ((dirty_[t] & kPixelsChanged) != 0) {
            changes.pixelsChanged.push_back(t);
        }
    }
    return changes;
}

std::size_t BC7Encoder::lastInputStride() const {
    return static_cast<std::size_t>(tilesX_) * kTileSide + kLastInputPadding;
}

namespace {

// The copy of the input is read again only by the next pass, long after this one has gone through the
// cache: written around the cache, it costs no read of the old lines and evicts nothing the pass needs.
void storeRows(std::uint32_t* to, std::size_t stride,
               const std::array<std::array<std::uint32_t, 64>, 4>& rows) {
    if (reinterpret_cast<std::uintptr_t>(to) % 16 != 0 || stride % 4 != 0) {
        for (std::size_t r = 0; r < 4; ++r) {
            std::memcpy(to + r * stride, rows[r].data(), sizeof rows[r]);
        }
        return;
    }
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t x = 0; x < 64; x += 4) {
            __m128i v;
            std::memcpy(&v, &rows[r][x], sizeof v);
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + r * stride + x), v);
        }
    }
}

} // namespace

void BC7Encoder::sweepStill(const Pass& pass) {
    const PictureView& picture = *pass.picture;
    still_.resize(tileCount_);
    // A tile past the picture's right edge holds repeated pixels: the tile task compares it.
    const int inside = std::min(tilesX_, pass.width / kTileSide);
    for (std::uint32_t t = 0; t < tileCount_; ++t) {
        const bool whole = static_cast<int>(t % static_cast<std::uint32_t>(tilesX_)) < inside;
        still_[t] = lastInputValid_[t] != 0 && whole ? 1 : 0;
    }
    const std::size_t lastStride = lastInputStride();
    constexpr int bandsPerTile = kTileSide / kSweepRows;
    loop_->run(static_cast<std::size_t>(tilesY_) * bandsPerTile, [&](std::size_t task) {
        const int tileY = static_cast<int>(task / bandsPerTile);
        const int firstY = tileY * kTileSide + static_cast<int>(task % bandsPerTile) * kSweepRows;
        std::uint8_t* const still =
            still_.data() + static_cast<std::size_t>(tileY) * static_cast<std::size_t>(tilesX_);
        const auto isStill = [&](int i) {
            return std::atomic_ref<std::uint8_t>(still[i]).load(std::memory_order_relaxed) != 0;
        };
        for (int y = firstY; y < firstY + kSweepRows; ++y) {
            const int sourceY = std::min(y, pass.height - 1);
            const std::uint8_t* row = picture.data + static_cast<std::size_t>(sourceY) * picture.bytesPerRow;
            const std::uint32_t* lastRow = lastInput_.get() + static_cast<std::size_t>(y) * lastStride;
            // Each run of standing tiles side by side is compared in one piece, tile by tile only when it
            // differs somewhere.
            for (int first = 0; first < inside;) {
                if (!isStill(first)) {
                    ++first;
                    continue;
                }
                int end = first + 1;
                while (end < inside && isStill(end)) {
                    ++end;
                }
                const std::size_t offset = static_cast<std::size_t>(first) * kTileSide;
                if (std::memcmp(row + offset * 4, lastRow + offset,
                                static_cast<std::size_t>(end - first) * kTileSide * 4) != 0) {
                    for (int i = first; i < end; ++i) {
                        const std::size_t at = static_cast<std::size_t>(i) * kTileSide;
                        if (!rowUnchanged(row + at * 4, lastRow + at)) {
                            std::atomic_ref<std::uint8_t>(still[i]).store(0, std::memory_order_relaxed);
                        }
                    }
                }
                first = end;
            }
        }
    });
}

void BC7Encoder::encodeTilePart(const Pass& pass, std::uint32_t tile, int part, int parts) {
    const PictureView& picture = *pass.picture;
    const int originX = static_cast<int>(tile % static_cast<std::uint32_t>(tilesX_)) * kTileSide;
    const int originY = static_cast<int>(tile / static_cast<std::uint32_t>(tilesX_)) * kTileSide;
    const std::size_t tileWord = static_cast<std::size_t>(tile) * kTileWords;
    const std::size_t lastStride = lastInputStride();
    const bool trustLastInput = pass.useLastInput && lastInputValid_[tile] != 0;
    std::uint8_t* tileBlocks = blocks_->data() + static_cast<std::size_t>(tile) * kTileBlockBytes;
    std::uint32_t flags = 0;

    // Four rows of the tile, with the picture's last column and row repeated past its edges.
    std::array<std::array<std::uint32_t, kTileSide>, 4> rows{};
    const int insideX = std::clamp(pass.width - originX, 0, kTileSide);
    // The part's blocks to encode and where each goes: at most the tile's 256.
    std::array<BC7Texels, 256> waiting;
    std::array<std::uint8_t*, 256> waitingAt;
    std::size_t waitingCount = 0;

    for (int by = part * 16 / parts; by < (part + 1) * 16 / parts; ++by) {
        std::array<const std::uint8_t*, 4> sources{};
        for (std::size_t r = 0; r < 4; ++r) {
            const int y = std::min(originY + by * 4 + static_cast<int>(r), pass.height - 1);
            sources[r] = picture.data + static_cast<std::size_t>(y) * picture.bytesPerRow;
        }
        std::uint32_t* lastRows =
            pass.useLastInput ? lastInput_.get() + static_cast<std::size_t>(originY + by * 4) * lastStride +
                                    static_cast<std::size_t>(originX)
                              : nullptr;
        // A band that lies wholly inside the picture is compared where it lies: a still screen then costs
        // one read of the picture and of the last input, and nothing is copied.
        bool rowUnchanged =
            trustLastInput && insideX == kTileSide &&
            bandUnchanged(sources, static_cast<std::size_t>(originX) * 4, lastRows, lastStride);
        if (!rowUnchanged || pass.exact != nullptr) {
            for (std::size_t r = 0; r < 4; ++r) {
                auto& row = rows[r];
                if (insideX == kTileSide) {
                    std::memcpy(row.data(), sources[r] + static_cast<std::size_t>(originX) * 4, sizeof row);
                } else {
                    for (int x = 0; x < kTileSide; ++x) {
                        const int sx = std::min(originX + x, pass.width - 1);
                        std::memcpy(&row[static_cast<std::size_t>(x)],
                                    sources[r] + static_cast<std::size_t>(sx) * 4, 4);
                    }
                }
            }
        }
        if (trustLastInput && insideX != kTileSide) {
            // Past the picture's edge the band holds repeated pixels, so it is compared once gathered.
            rowUnchanged = true;
            for (std::size_t r = 0; r < 4 && rowUnchanged; ++r) {
                rowUnchanged = std::memcmp(rows[r].data(), lastRows + r * lastStride, sizeof rows[r]) == 0;
            }
        }

        if (rowUnchanged) {
            // Same pixels, same blocks: the stored ones are already what the kernel would give.
            if (pass.force) {
                flags |= kBlocksChanged;
            }
        } else {
            for (int bx = 0; bx < 16; ++bx) {
                // Gathered straight into the next free place in the part's list, kept there if it changed.
                BC7Texels& texels = waiting[waitingCount];
                for (std::size_t i = 0; i < 16; ++i) {
                    texels[i] = rows[i / 4][static_cast<std::size_t>(bx) * 4 + i % 4];
                }
                bool same = trustLastInput;
                for (std::size_t r = 0; r < 4 && same; ++r) {
                    same = std::memcmp(&texels[r * 4],
                                       lastRows + r * lastStride + static_cast<std::size_t>(bx) * 4, 16) == 0;
                }
                std::uint8_t* stored =
                    tileBlocks + static_cast<std::size_t>(by) * 256 + static_cast<std::size_t>(bx) * 16;
                if (!same && pass.useLastInput) {
                    // Encoded below, with the part's other changed blocks, a vector lane per block.
                    waitingAt[waitingCount] = stored;
                    ++waitingCount;
                } else if (!same) {
                    const BC7Block block = BC7Reference::encodeBlock(texels);
                    if (pass.force || std::memcmp(block.data(), stored, block.size()) != 0) {
                        std::memcpy(stored, block.data(), block.size());
                        flags |= kBlocksChanged;
                    }
                } else if (pass.force) {
                    flags |= kBlocksChanged;
                }
            }
            if (lastRows != nullptr) {
                storeRows(lastRows, lastStride, rows);
            }
        }

        if (pass.exact != nullptr) {
            std::uint32_t* exact = pass.exact + tileWord + static_cast<std::size_t>(by) * 4 * kTileSide;
            for (std::size_t r = 0; r < 4; ++r) {
                for (std::size_t x = 0; x < kTileSide; ++x) {
                    const std::uint32_t word = (rows[r][x] & 0xFFFFFFU) | 0xFF000000U;
                    if (exact[r * kTileSide + x] != word) {
                        exact[r * kTileSide + x] = word;
                        flags |= kPixelsChanged;
                    }
                }
            }
        }
    }
    // The streamed stores are weakly ordered: fenced before the part counts as done.
    _mm_sfence();
    std::array<BC7Block, 256> encoded;
    encodeBC7Blocks(std::span(waiting).first(waitingCount), std::span(encoded).first(waitingCount));
    for (std::size_t i = 0; i < waitingCount; ++i) {
        if (pass.force || std::memcmp(encoded[i].data(), waitingAt[i], encoded[i].size()) != 0) {
            std::memcpy(waitingAt[i], encoded[i].data(), encoded[i].size());
            flags |= kBlocksChanged;
        }
    }
    if (flags != 0) {
        std::atomic_ref<std::uint32_t>(dirty_[tile]).fetch_or(flags, std::memory_order_relaxed);
    }
}

} // namespace kestrova
