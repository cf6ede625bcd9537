#include "host/capture/FramePacker.h"

#include "core/messages/ByteWriter.h"
#include "core/messages/FrameCodec.h"
#include "core/messages/LZ4.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace kestrova {

struct FramePacker::Job {
    TileFormat format;
    std::span<const std::uint32_t> tiles;
    const TileSource* source;
    bool compress;
};

FramePacker::FramePacker(ParallelFor& parallel) : parallel_(parallel) {}

void FramePacker::reserve(std::size_t bytes) {
    if (capacity_ >= bytes) {
        return;
    }
    // Free the old blocks first so that the peak is two blocks, not four.
    staging_ = AlignedBlock();
    packed_ = AlignedBlock();
    capacity_ = 0;
    AlignedBlock staging(bytes);
    AlignedBlock packed(bytes);
    staging_ = std::move(staging);
    packed_ = std::move(packed);
    capacity_ = bytes;
}

std::vector<std::uint8_t> FramePacker::pack(MessageType type, TileFormat format, std::uint32_t frameId,
                                            std::span<const std::uint32_t> tiles, const TileSource& source,
                                            bool compress) {
    const std::size_t tileCount = tiles.size();
    const auto tileBytes = static_cast<std::size_t>(format.bytes);
    const auto chunkCount =
        static_cast<std::size_t>(FrameCodec::chunkCount(static_cast<std::int64_t>(tileCount), format));
    const auto perChunk = static_cast<std::size_t>(format.perChunk);

    if (tileCount > 0) {
        reserve(tileBytes * tileCount);
    }
    lengths_.assign(chunkCount, 0);
    const Job job{format, tiles, &source, compress};
    // Only the job travels into the loop body, so the body fits std::function without an allocation.
    parallel_.run(chunkCount, [this, &job](std::size_t chunk) { packChunk(job, chunk); });

    const std::size_t stored = std::accumulate(lengths_.begin(), lengths_.end(), std::size_t{0});
    const std::size_t payloadLength = FrameCodec::fixedHeaderSize + 4 * tileCount + 4 * chunkCount + stored;
    ByteWriter message(8 + payloadLength);
    message.header(type, payloadLength);
    message.u32(frameId);
    message.u32(tileCount);
    message.u32(chunkCount);
    for (const std::uint32_t tile : tiles) {
        message.u32(tile);
    }
    for (const std::uint32_t length : lengths_) {
        message.u32(length);
    }
    for (std::size_t chunk = 0; chunk < chunkCount; ++chunk) {
        const std::size_t offset = chunk * perChunk * tileBytes;
        const auto raw = static_cast<std::size_t>(FrameCodec::rawChunkSize(
            static_cast<std::int64_t>(chunk), static_cast<std::int64_t>(tileCount), format));
        const std::uint8_t* from = lengths_[chunk] == raw ? staging_.data() : packed_.data();
        message.bytes({from + offset, lengths_[chunk]});
    }
    return std::move(message.data);
}

void FramePacker::packChunk(const Job& job, std::size_t chunk) {
    const auto tileBytes = static_cast<std::size_t>(job.format.bytes);
    const auto perChunk = static_cast<std::size_t>(job.format.perChunk);
    const std::size_t first = chunk * perChunk;
    const std::size_t count = std::min(job.tiles.size() - first, perChunk);
    const std::size_t offset = first * tileBytes;
    std::uint8_t* raw = staging_.data() + offset;
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(raw + i * tileBytes, job.source->tileBytes(job.tiles[first + i]), tileBytes);
    }
    const std::size_t rawSize = count * tileBytes;
    std::size_t length = rawSize;
    if (job.compress) {
        // One byte less than raw: a block that does not save at least a byte travels raw, so a stored
        // length equal to the raw size always means "raw".
        const std::size_t compressed = LZ4::compress(raw, rawSize, packed_.data() + offset, rawSize - 1);
        if (compressed > 0) {
            length = compressed;
        }
    }
    lengths_[chunk] = static_cast<std::uint32_t>(length);
}

} // namespace kestrova
