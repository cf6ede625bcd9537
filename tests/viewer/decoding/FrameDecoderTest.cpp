/*
 * Checks how a frame payload becomes tiles in a pooled buffer, mostly with payloads built by hand
 * so that each field is under the test's control. A payload is a 12-byte header of id, tile count
 * and chunk count, then one index word per tile, one length word per chunk, and the chunks. A
 * chunk is either raw or an LZ4 block, told apart by its length alone. Decoding runs on one or
 * four threads and must give the same results and errors on both. The later tests pass frames on
 * to a small renderer that returns buffers late, and count allocations to see that buffers are
 * reused.
 */
#include "viewer/decoding/FrameDecoder.h"

#include "core/messages/ByteWriter.h"
#include "core/messages/LZ4.h"
#include "core/messages/ProtocolError.h"
#include "os/dispatch/ThreadPool.h"
#include "tests/support/AlignedAllocations.h"
#include "tests/support/Bytes.h"

#include <deque>
#include <random>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::Bytes;

// With 3600 tiles the highest valid index is 3599, so 3600 is both the largest tile count and the
// first index out of range.
const StreamConfig fiveK{5120, 2880, 1, StreamColour::displayP3}; // 80 × 45 = 3600 tiles

// Random bytes hardly compress, so this stands for chunks that are sent raw. The fixed seed gives
// the same bytes on each run.
Bytes noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (auto& byte : out) {
        byte = static_cast<std::uint8_t>(random());
    }
    return out;
}

Bytes compressed(const Bytes& raw) {
    Bytes out(raw.size());
    // The output may be at most one byte shorter than the input: a packed chunk as long as its raw
    // data would be taken for raw data by the decoder. A result that does not fit shows up as an
    // empty one in the next line.
    out.resize(LZ4::compress(raw.data(), raw.size(), out.data(), out.size() - 1));
    EXPECT_FALSE(out.empty());
    return out;
}

// A payload assembled by hand, so that every field can be wrong on purpose.
Bytes payload(std::uint32_t id, std::uint32_t tileCount, std::uint32_t chunkCount,
              const std::vector<std::uint32_t>& indices, const std::vector<std::uint32_t>& lengths,
              const std::vector<Bytes>& chunks = {}) {
    // The counts are written as passed and not derived from the lists, so a payload can announce
    // more than it holds.
    ByteWriter out;
    out.u32(id);
    out.u32(tileCount);
    out.u32(chunkCount);
    for (const std::uint32_t index : indices) {
        out.u32(index);
    }
    for (const std::uint32_t length : lengths) {
        out.u32(length);
    }
    for (const Bytes& chunk : chunks) {
        out.bytes(chunk);
    }
    return out.data;
}

std::uint32_t sizeOf(const Bytes& bytes) {
    return static_cast<std::uint32_t>(bytes.size());
}

// googletest builds the fixture anew for each test, so every test starts with an empty pool.
struct DecoderTest : ::testing::Test {
    ThreadPool serial{1};
    ThreadPool four{4};
    BufferPool pool;
};

TEST_F(DecoderTest, MalformedPayloadsFailWithTheirText) {
    struct Case {
        const char* name;
        TileFormat format;
        Bytes payload;
        const char* error;
    };
    const Bytes tile(4096, 0x33);
    // One case uses this without its last byte: 8191 is not the raw size of 8192, so the chunk is
    // read as LZ4 and fails.
    const Bytes twoTiles(8192, 0x44);
    // One case uses only the first 12000 of these 12288 bytes, which again rules out a raw chunk.
    const Bytes threeNoisyTiles = noise(3 * 4096, 3);
    // A compressed chunk of two tiles where three are announced, and the reverse.
    const Bytes shortChunk = compressed(Bytes(8192, 0x21));
    const Bytes longChunk = compressed(Bytes(3 * 4096, 0x21));
    // The counts are chosen to break one rule at a time. 3601 tiles at 32 per chunk do need 113
    // chunks, so only the grid limit is broken; 0xFFFFFFFF tiles likewise need 134217728. The
    // wrapping lengths 0xFFFFFFF0 + 0x20 come to 0x10 in 32 bits, exactly the 16 bytes present, so
    // only a wider sum notices them. In the case of two chunks the first is valid raw data, which
    // shows that one bad chunk fails the whole frame.
    const Case cases[] = {
        {"empty", TileFormat::bc7, {}, "short frame"},
        {"11 bytes", TileFormat::bc7, Bytes(11, 0), "short frame"},
        {"more tiles than the grid", TileFormat::bc7, payload(1, 3601, 113, {}, {}), "bad frame header"},
        {"far more tiles than the grid", TileFormat::bc7, payload(1, 0xFFFFFFFF, 134217728, {}, {}),
         "bad frame header"},
        {"33 tiles in 1 chunk", TileFormat::bc7, payload(1, 33, 1, {}, {}), "bad frame header"},
        {"1 tile in 0 chunks", TileFormat::bc7, payload(1, 1, 0, {0}, {}), "bad frame header"},
        {"0 tiles in 1 chunk", TileFormat::bc7, payload(1, 0, 1, {}, {0}), "bad frame header"},
        {"9 exact tiles in 1 chunk", TileFormat::bgra, payload(1, 9, 1, {}, {}), "bad frame header"},
        {"index words missing", TileFormat::bc7, payload(1, 2, 1, {0}, {}), "short frame"},
        {"length word missing", TileFormat::bc7, payload(1, 33, 2, std::vector<std::uint32_t>(33, 0), {4096}),
         "short frame"},
        {"whole grid announced, nothing there", TileFormat::bc7, payload(1, 3600, 113, {}, {}),
         "short frame"},
        {"chunk past the end", TileFormat::bc7, payload(1, 1, 1, {0}, {4096}, {Bytes(4095, 0)}),
         "frame data out of range"},
        {"lengths that wrap in 32 bits", TileFormat::bc7,
         payload(1, 33, 2, std::vector<std::uint32_t>(33, 0), {0xFFFFFFF0, 0x20}, {Bytes(0x10, 0)}),
         "frame data out of range"},
        {"index 3600", TileFormat::bc7, payload(1, 1, 1, {3600}, {4096}, {tile}), "frame data out of range"},
        {"index 2^32 - 1", TileFormat::bgra, payload(1, 1, 1, {0xFFFFFFFF}, {16384}, {Bytes(16384, 1)}),
         "frame data out of range"},
        {"chunk that decodes short", TileFormat::bc7,
         payload(1, 3, 1, {0, 1, 2}, {sizeOf(shortChunk)}, {shortChunk}), "corrupt frame data"},
        {"chunk that decodes long", TileFormat::bc7,
         payload(1, 2, 1, {0, 1}, {sizeOf(longChunk)}, {longChunk}), "corrupt frame data"},
        {"chunk that is no LZ4 block", TileFormat::bc7, payload(1, 2, 1, {0, 1}, {100}, {Bytes(100, 0xFF)}),
         "corrupt frame data"},
        {"empty chunk", TileFormat::bc7, payload(1, 2, 1, {0, 1}, {0}), "corrupt frame data"},
        {"second of two chunks corrupt", TileFormat::bc7,
         payload(1, 34, 2, std::vector<std::uint32_t>(34, 5), {131072, 8191},
                 {noise(131072, 1), Bytes(twoTiles.begin(), twoTiles.end() - 1)}),
         "corrupt frame data"},
        {"noise where a short chunk is announced", TileFormat::bc7,
         payload(1, 3, 1, {0, 1, 2}, {12000},
                 {Bytes(threeNoisyTiles.begin(), threeNoisyTiles.begin() + 12000)}),
         "corrupt frame data"},
    };
    // With four threads a chunk may fail on a worker, and the error still has to reach the caller
    // with the same text.
    for (ParallelFor* parallel : {static_cast<ParallelFor*>(&serial), static_cast<ParallelFor*>(&four)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << parallel->threadCount() << " threads");
            // A new pool for each case, so that an idle buffer found in it afterwards can only
            // come from this decode.
            BufferPool fresh;
            try {
                FrameDecoder::decodeTiles(c.payload, c.format, fiveK, fresh, *parallel);
                ADD_FAILURE() << "decoded";
            } catch (const ProtocolError& error) {
                EXPECT_STREQ(error.what(), c.error);
            }
            // Only a failure while decoding chunks has taken a buffer, and it gives the buffer back.
            const std::size_t before = test::alignedAllocations();
            // Any idle buffer has room for one byte, so this take allocates only when the pool is
            // empty.
            fresh.take(1);
            const bool hadBuffer = test::alignedAllocations() == before;
            EXPECT_EQ(hadBuffer, std::string_view(c.error) == "corrupt frame data");
        }
    }
}

TEST_F(DecoderTest, EmptyPayloadIsAnEmptyFrame) {
    const Bytes empty = payload(42, 0, 0, {}, {});
    ASSERT_EQ(empty.size(), 12U);
    const DecodedFrame frame = FrameDecoder::decodeTiles(empty, TileFormat::bc7, fiveK, pool, serial);
    EXPECT_EQ(frame.id, 42U);
    EXPECT_TRUE(frame.tiles.empty());
    EXPECT_EQ(frame.byteCount, 12U);
    EXPECT_EQ(frame.format, TileFormat::bc7);
    // 3600 × 4096 bytes, the whole grid, although the frame has no tiles: this format's buffers
    // are sized by the stream and not by the frame.
    EXPECT_EQ(frame.buffer->capacity(), 3600U * 4096);
    EXPECT_EQ(frame.grid, (TileGrid{80, 45}));

    const DecodedFrame refine = FrameDecoder::decodeTiles(empty, TileFormat::bgra, fiveK, pool, serial);
    EXPECT_TRUE(refine.tiles.empty());
    // Exact buffers are sized by the tiles in the frame, with room for one tile as the minimum,
    // here 16384 bytes. The first frame still holds its buffer, so this one cannot be that buffer
    // reused.
    EXPECT_EQ(refine.buffer->capacity(), 16384U);
    EXPECT_TRUE(refine.buffer->exact);
}

TEST_F(DecoderTest, BufferSizesFollowTheFormat) {
    const Bytes five = noise(5 * 4096, 5);
    const DecodedFrame frame = FrameDecoder::decodeTiles(
        payload(1, 5, 1, {0, 1, 2, 3, 3599}, {sizeOf(five)}, {five}), TileFormat::bc7, fiveK, pool, serial);
    EXPECT_EQ(frame.buffer->capacity(), 3600U * 4096);
    EXPECT_FALSE(frame.buffer->exact);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(frame.buffer->pointer()) % 64, 0U);

    const Bytes fiveExact = noise(5 * 16384, 6);
    // A pool of its own, so that the reuse checked at the end can only concern the exact buffer.
    BufferPool exactPool;
    const DecodedFrame refine =
        FrameDecoder::decodeTiles(payload(2, 5, 1, {0, 1, 2, 3, 4}, {sizeOf(fiveExact)}, {fiveExact}),
                                  TileFormat::bgra, fiveK, exactPool, serial);
    // 5 × 16384 = 81920 bytes, for the tiles sent and not for the grid.
    EXPECT_EQ(refine.buffer->capacity(), 5U * 16384);
    EXPECT_TRUE(refine.buffer->exact);
    EXPECT_EQ(refine.grid, (TileGrid{80, 45}));
    EXPECT_EQ(Bytes(refine.buffer->pointer(), refine.buffer->pointer() + fiveExact.size()), fiveExact);

    // The flag is the decoder's to set each time: a stale buffer of the other kind is corrected.
    exactPool.give(refine.buffer);
    // A stream of 64 × 64 is a single tile and needs 4096 bytes, so the idle buffer of 81920 fits
    // and comes back with its flag still set from the exact frame. Left that way, the flag would
    // misname the contents.
    const DecodedFrame reused = FrameDecoder::decodeTiles(payload(3, 1, 1, {0}, {4096}, {Bytes(4096, 9)}),
                                                          TileFormat::bc7, {64, 64, 1}, exactPool, serial);
    EXPECT_EQ(reused.buffer, refine.buffer);
    EXPECT_FALSE(reused.buffer->exact);
    EXPECT_EQ(reused.grid, (TileGrid{1, 1}));
}

// A valid LZ4 block of exactly one tile's size (literals only): stored at the raw size it is raw.
Bytes literalOnlyBlock() {
    // In an LZ4 token the high four bits give the literal count. 15 means that more length bytes
    // follow, and the low bits stay 0 because no match comes after the literals.
    Bytes block = {0xF0};
    const std::size_t literals = 4079;
    std::size_t rest = literals - 15;
    // The 4079 literals less the 15 in the token leave 4064, which is fifteen bytes of 255 and a
    // last one of 239. With the token that is 17 bytes, and 17 + 4079 = 4096, one tile.
    for (; rest >= 255; rest -= 255) {
        block.push_back(255);
    }
    // The last length byte must be below 255, even if it is 0, because that is what ends the
    // count.
    block.push_back(static_cast<std::uint8_t>(rest));
    for (std::size_t i = 0; i < literals; ++i) {
        block.push_back(static_cast<std::uint8_t>(i * 31));
    }
    return block;
}

TEST_F(DecoderTest, ChunkAtItsRawSizeIsCopiedEvenWhenItParsesAsLZ4) {
    const Bytes block = literalOnlyBlock();
    ASSERT_EQ(block.size(), 4096U);
    Bytes scratch(8192);
    // Shows that the block really does decode, to 4079 bytes. A decoder that tried LZ4 first would
    // therefore take the wrong path here without an error from the parser.
    ASSERT_EQ(LZ4::decompress(block.data(), block.size(), scratch.data(), scratch.size()), 4079U);

    const DecodedFrame frame = FrameDecoder::decodeTiles(payload(1, 1, 1, {10}, {4096}, {block}),
                                                         TileFormat::bc7, fiveK, pool, serial);
    EXPECT_EQ(Bytes(frame.buffer->pointer(), frame.buffer->pointer() + 4096), block);
}

TEST_F(DecoderTest, AcceptsTrailingBytesAndRepeatedIndices) {
    const Bytes first = noise(131072, 1);
    const Bytes second = Bytes(2 * 4096, 0x77);
    const Bytes secondPacked = compressed(second);
    // 34 tiles make two chunks: 32 raw tiles of 131072 bytes in all, and 2 packed ones. Index 12
    // stands 33 times, and only the last tile has another index, the highest valid one.
    std::vector<std::uint32_t> indices(34, 12);
    indices[33] = 3599;
    Bytes bytes = payload(9, 34, 2, indices, {131072, sizeOf(secondPacked)}, {first, secondPacked});
    const std::size_t size = bytes.size() + 5;
    bytes.insert(bytes.end(), {1, 2, 3, 4, 5});

    const DecodedFrame frame = FrameDecoder::decodeTiles(bytes, TileFormat::bc7, fiveK, pool, four);
    EXPECT_EQ(frame.id, 9U);
    EXPECT_EQ(frame.tiles, indices);
    // The count covers the payload as received, with the five bytes that no chunk uses.
    EXPECT_EQ(frame.byteCount, size);
    const std::uint8_t* out = frame.buffer->pointer();
    EXPECT_EQ(Bytes(out, out + 131072), first);
    // Tiles lie in the buffer in payload order and not at their grid position, so the second chunk
    // starts right after the 32 tiles of the first, whatever the indices say.
    EXPECT_EQ(Bytes(out + 131072, out + 131072 + 8192), second);
}

// The renderer keeps a few frames before it gives their buffers back.
struct Renderer {
    BufferPool& pool;
    std::deque<std::shared_ptr<TileBuffer>> held;
    std::size_t depth = 2;

    void take(DecodedFrame frame) {
        held.push_back(std::move(frame.buffer));
        if (held.size() > depth) {
            pool.give(std::move(held.front()));
            held.pop_front();
        }
    }
    void giveAll() {
        for (auto& buffer : held) {
            pool.give(std::move(buffer));
        }
        held.clear();
    }
};

// Builds a valid payload of any size, with raw and packed chunks in turn so that both ways of
// decoding are used.
Bytes framePayload(std::uint32_t id, std::uint32_t tiles, std::uint32_t gridTiles, TileFormat format) {
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> lengths;
    std::vector<Bytes> chunks;
    for (std::uint32_t k = 0; k < tiles; ++k) {
        // 37 shares no factor with the grid sizes used here, 3600 and 4982, so the indices differ
        // from tile to tile, and the id shifts them from frame to frame.
        indices.push_back((k * 37 + id) % gridTiles);
    }
    // Rounds up: 40 tiles at 32 per chunk are (40 + 31) / 32 = 2 chunks, one of 32 and one of 8.
    const auto chunkCount = (tiles + static_cast<std::uint32_t>(format.perChunk) - 1) / format.perChunk;
    for (std::uint32_t chunk = 0; chunk < chunkCount; ++chunk) {
        const std::uint32_t count = std::min<std::uint32_t>(tiles - chunk * format.perChunk, format.perChunk);
        const Bytes raw(count * static_cast<std::size_t>(format.bytes),
                        static_cast<std::uint8_t>(id + chunk));
        chunks.push_back(chunk % 2 == 0 ? compressed(raw) : raw);
        lengths.push_back(sizeOf(chunks.back()));
    }
    return payload(id, tiles, chunkCount, indices, lengths, chunks);
}

TEST_F(DecoderTest, SteadyDecodingAllocatesNoTileMemory) {
    // Kept apart from the pool for whole-grid buffers, so that neither kind uses up the other's
    // idle slots or is handed out in its place.
    BufferPool exactPool;
    Renderer renderer{pool, {}, 2};
    Renderer exactRenderer{exactPool, {}, 2};
    std::size_t before = 0;
    for (std::uint32_t id = 0; id < 25; ++id) {
        // With a depth of 2, frames 0 to 2 each allocate and frame 3 is the first to reuse a
        // buffer. Counting from frame 5 leaves this warm-up out.
        if (id == 5) {
            before = test::alignedAllocations();
        }
        const std::uint32_t tiles = 1 + (id * 97) % 150; // frames of any size share one buffer size
        renderer.take(FrameDecoder::decodeTiles(framePayload(id, tiles, 3600, TileFormat::bc7),
                                                TileFormat::bc7, fiveK, pool, four));
        // The tile count stays at 64 here, since exact buffers grow with it and a larger frame
        // would rightly allocate.
        exactRenderer.take(FrameDecoder::decodeTiles(framePayload(id, 64, 3600, TileFormat::bgra),
                                                     TileFormat::bgra, fiveK, exactPool, four));
    }
    EXPECT_EQ(test::alignedAllocations(), before);
}

TEST_F(DecoderTest, AfterAStreamSizeChangeNoOldBufferIsReusedAndSteadyDecodingAllocatesNothing) {
    // Four frames of the old size are still with the renderer when the size changes: back late, they
    // would fill every idle slot.
    Renderer renderer{pool, {}, 4};
    BufferPool exactPool;
    // Watched rather than kept by address: a freed old buffer's address may well be reused by a new one.
    std::vector<std::weak_ptr<TileBuffer>> oldBuffers;
    // Frames 0 to 4 take five buffers and frame 5 reuses the first. At the end the renderer holds
    // four and one lies idle in the pool.
    for (std::uint32_t id = 0; id < 6; ++id) {
        const DecodedFrame frame = FrameDecoder::decodeTiles(framePayload(id, 40, 3600, TileFormat::bc7),
                                                             TileFormat::bc7, fiveK, pool, four);
        oldBuffers.push_back(frame.buffer);
        renderer.take(frame);
    }
    const DecodedFrame refine = FrameDecoder::decodeTiles(framePayload(100, 8, 3600, TileFormat::bgra),
                                                          TileFormat::bgra, fiveK, exactPool, four);
    exactPool.give(refine.buffer);

    // The stream grows.
    const StreamConfig sixK{6016, 3384, 2, StreamColour::native}; // 94 × 53 = 4982 tiles
    // The new frame size becomes the minimum. The idle old buffer goes at once, and the four still
    // held are turned away when they come back, instead of taking all four idle slots with buffers
    // too small to use.
    pool.empty(4982U * 4096);
    ASSERT_EQ(renderer.held.size(), 4U);
    std::size_t before = 0;
    for (std::uint32_t id = 6; id < 30; ++id) {
        // Frames 6 to 9 push out the four old buffers and frames 6 to 10 allocate five new ones.
        // From frame 11 on the buffers go round, so nothing may be allocated after this point.
        if (id == 12) {
            before = test::alignedAllocations();
        }
        const DecodedFrame frame = FrameDecoder::decodeTiles(framePayload(id, 40, 4982, TileFormat::bc7),
                                                             TileFormat::bc7, sixK, pool, four);
        EXPECT_EQ(frame.buffer->capacity(), 4982U * 4096);
        // 6016 / 64 is exactly 94, while 3384 / 64 is 52.875 and becomes 53.
        EXPECT_EQ(frame.grid, (TileGrid{94, 53})); // sides that are no multiple of 64 round up
        // The weak pointer of a freed buffer locks to null, which never equals the frame's buffer,
        // so only an old buffer still alive and handed out again would count.
        EXPECT_EQ(
            std::count_if(oldBuffers.begin(), oldBuffers.end(),
                          [&](const std::weak_ptr<TileBuffer>& old) { return old.lock() == frame.buffer; }),
            0)
            << "frame " << id;
        renderer.take(frame);
    }
    EXPECT_EQ(test::alignedAllocations(), before);

    // Exact buffers are not tied to the stream size and are kept.
    const DecodedFrame nextRefine = FrameDecoder::decodeTiles(framePayload(200, 8, 4982, TileFormat::bgra),
                                                              TileFormat::bgra, sixK, exactPool, four);
    // Eight exact tiles need 8 × 16384 bytes at either stream size, and this pool was never
    // emptied, so the same buffer comes back.
    EXPECT_EQ(nextRefine.buffer, refine.buffer);
    renderer.giveAll();
}

} // namespace
} // namespace kestrova
