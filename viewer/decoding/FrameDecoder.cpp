/*
 * Turns one frame or refine payload into a DecodedFrame. The calling thread first checks the
 * header, every chunk's extent and every tile index, and only then takes a buffer and starts the
 * chunk tasks. Those tasks share one Job, trust its offsets without checking again, and report bad
 * data through a single flag that is read once they are done.
 */
#include "viewer/decoding/FrameDecoder.h"

#include "core/messages/FrameCodec.h"
#include "core/messages/LZ4.h"
#include "core/messages/MessageHeader.h"
#include "core/messages/ProtocolError.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace kestrova::FrameDecoder {

namespace {

// What every chunk task reads; the tasks write only their own range of the buffer.
struct Job {
    const std::uint8_t* payload;
    std::size_t lengthsAt;
    std::span<const std::uint64_t> chunkStarts;
    std::uint8_t* output;
    std::uint32_t tileCount;
    TileFormat format;
    // Relaxed order is enough: the flag only ever goes to true, carries no other data, and is read
    // after the parallel run.
    std::atomic<bool> failed{false};
};

// Does no bounds checks of its own: decodeTiles must already have shown that the chunk's stored
// bytes lie within the payload.
void decodeChunk(Job& job, std::size_t chunk) {
    const auto tileBytes = static_cast<std::size_t>(job.format.bytes);
    // Each chunk before this one holds perChunk tiles, so its output place follows from its number
    // alone and tasks need no order among themselves.
    const std::size_t first = chunk * static_cast<std::size_t>(job.format.perChunk);
    const auto raw = static_cast<std::size_t>(
        FrameCodec::rawChunkSize(static_cast<std::int64_t>(chunk), std::int64_t{job.tileCount}, job.format));
    const std::size_t stored = readU32(job.payload, job.lengthsAt + 4 * chunk);
    const std::uint8_t* from = job.payload + job.chunkStarts[chunk];
    std::uint8_t* to = job.output + first * tileBytes;
    // A stored length equal to the raw size means raw, even when the bytes would also parse as LZ4.
    if (stored == raw) {
        std::memcpy(to, from, raw);
    } else if (LZ4::decompress(from, stored, to, raw) != raw) {
        job.failed.store(true, std::memory_order_relaxed);
    }
}

} // namespace

DecodedFrame decodeTiles(std::span<const std::uint8_t> payload, TileFormat format, const StreamConfig& config,
                         BufferPool& pool, ParallelFor& parallel) {
    if (payload.size() < static_cast<std::size_t>(FrameCodec::fixedHeaderSize)) {
        throw ProtocolError("short frame");
    }
    const std::uint8_t* bytes = payload.data();
    const std::uint32_t frameId = readU32(bytes, 0);
    const std::uint32_t tileCount = readU32(bytes, 4);
    const std::uint32_t chunkCount = readU32(bytes, 8);
    const TileGrid grid = TileGrid::of(config);
    const std::uint64_t total = grid.total();
    if (tileCount > total) {
        throw ProtocolError("bad frame header");
    }
    // Also bounds chunkCount by the tile count, itself bounded by the grid, before anything is
    // sized by it.
    if (std::int64_t{chunkCount} != FrameCodec::chunkCount(tileCount, format)) {
        throw ProtocolError("bad frame header");
    }
    // All offsets in 64 bits: counts and lengths come from the peer and must not wrap.
    const std::uint64_t indicesAt = FrameCodec::fixedHeaderSize;
    const std::uint64_t lengthsAt = indicesAt + 4 * std::uint64_t{tileCount};
    const std::uint64_t headerEnd = lengthsAt + 4 * std::uint64_t{chunkCount};
    if (payload.size() < headerEnd) {
        throw ProtocolError("short frame");
    }
    // Allocated only now that the payload is known to contain both lists, so a few bytes cannot
    // claim huge counts.
    std::vector<std::uint64_t> chunkStarts(chunkCount);
    std::uint64_t end = headerEnd;
    // Chunks lie back to back after the header. With headerEnd 100 and lengths 30 and 50, they
    // start at 100 and 130 and end at 180; a payload of 179 bytes throws, while surplus bytes at
    // the end are accepted.
    for (std::uint32_t chunk = 0; chunk < chunkCount; ++chunk) {
        chunkStarts[chunk] = end;
        end += readU32(bytes, lengthsAt + 4 * std::uint64_t{chunk});
        if (end > payload.size()) {
            throw ProtocolError("frame data out of range");
        }
    }
    std::vector<std::uint32_t> tiles(tileCount);
    for (std::uint32_t k = 0; k < tileCount; ++k) {
        tiles[k] = readU32(bytes, indicesAt + 4 * std::uint64_t{k});
        if (tiles[k] >= total) {
            throw ProtocolError("frame data out of range");
        }
    }

    const bool bc7 = format == TileFormat::bc7;
    // A BC7 buffer holds the whole grid, so every one of a stream has the same size and fits any frame.
    const std::uint64_t capacity =
        static_cast<std::uint64_t>(format.bytes) * (bc7 ? total : std::max<std::uint64_t>(tileCount, 1));
    // Taken after the last header check, so the errors above have no buffer to give back. A refine
    // without tiles still asks for one tile's bytes.
    std::shared_ptr<TileBuffer> buffer = pool.take(capacity);
    buffer->exact = !bc7;

    Job job{bytes, lengthsAt, chunkStarts, buffer->pointer(), tileCount, format};
    parallel.run(chunkCount, [&job](std::size_t chunk) { decodeChunk(job, chunk); });
    if (job.failed.load(std::memory_order_relaxed)) {
        pool.give(std::move(buffer));
        throw ProtocolError("corrupt frame data");
    }
    return DecodedFrame{frameId, std::move(tiles), std::move(buffer), payload.size(), format, grid};
}

} // namespace kestrova::FrameDecoder
