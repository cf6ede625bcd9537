#include "host/capture/FramePacker.h"

#include "core/messages/ByteWriter.h"
#include "core/messages/FrameCodec.h"
#include "core/messages/LZ4.h"

#include <algorithm>
#include <cstring>

namespace kestrova {

struct FramePacker::Job {
    TileFormat format;
    std::span<const std::uint32_t> tiles;
    const TileSource* source;
    std::uint8_t* chunks = nullptr; // where the first chunk starts in the message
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

MessageBytes FramePacker::pack(MessageType type, TileFormat format, std::uint32_t frameId,
                               std::span<const std::uint32_t> tiles, const TileSource& source,
                               bool compress) {
    const std::size_t tileCount = tiles.size();
    const auto tileBytes = static_cast<std::size_t>(format.bytes);
    const auto chunkCount =
        static_cast<std::size_t>(FrameCodec::chunkCount(static_cast<std::int64_t>(tileCount), format));

    Job job{format, tiles, &source};
    // Only the job travels into the loop bodies, so they fit std::function without an allocation.
    lengths_.resize(chunkCount);
    if (compress && tileCount > 0) {
        reserve(tileBytes * tileCount);
        parallel_.run(chunkCount, [this, &job](std::size_t chunk) { compressChunk(job, chunk); });
    } else {
        for (std::size_t chunk = 0; chunk < chunkCount; ++chunk) {
            lengths_[chunk] = static_cast<std::uint32_t>(FrameCodec::rawChunkSize(
                static_cast<std::int64_t>(chunk), static_cast<std::int64_t>(tileCount), format));
        }
    }
    // Each chunk's place is known before any is written, so every chunk goes straight to it.
    offsets_.resize(chunkCount);
    std::size_t stored = 0;
    for (std::size_t chunk = 0; chunk < chunkCount; ++chunk) {
        offsets_[chunk] = stored;
        stored += lengths_[chunk];
    }

    const std::size_t payloadLength = FrameCodec::fixedHeaderSize + 4 * tileCount + 4 * chunkCount + stored;
    ByteWriter head(8 + payloadLength - stored);
    head.header(type, payloadLength);
    head.u32(frameId);
    head.u32(tileCount);
    head.u32(chunkCount);
    for (const std::uint32_t tile : tiles) {
        head.u32(tile);
    }
    for (const std::uint32_t length : lengths_) {
        head.u32(length);
    }
    // Every byte of the message is written below, the head here and the chunks in the loop, so it is
    // not cleared first: clearing would cost about half as much again as the copies.
    MessageBytes message = MessageBytes::forOverwrite(8 + payloadLength);
    std::memcpy(message.data(), head.data.data(), head.data.size());
    job.chunks = message.data() + head.data.size();
    parallel_.run(chunkCount, [this, &job](std::size_t chunk) { placeChunk(job, chunk); });
    return message;
}

void FramePacker::copyTiles(const Job& job, std::size_t chunk, std::uint8_t* to) {
    const auto tileBytes = static_cast<std::size_t>(job.format.bytes);
    const auto perChunk = static_cast<std::size_t>(job.format.perChunk);
    const std::size_t first = chunk * perChunk;
    const std::size_t count = std::min(job.tiles.size() - first, perChunk);
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(to + i * tileBytes, job.source->tileBytes(job.tiles[first + i]), tileBytes);
    }
}

void FramePacker::compressChunk(const Job& job, std::size_t chunk) {
    const auto tileBytes = static_cast<std::size_t>(job.format.bytes);
    const std::size_t offset = chunk * static_cast<std::size_t>(job.format.perChunk) * tileBytes;
    const auto rawSize = static_cast<std::size_t>(FrameCodec::rawChunkSize(
        static_cast<std::int64_t>(chunk), static_cast<std::int64_t>(job.tiles.size()), job.format));
    // The compressor wants the chunk in one piece; the tiles are scattered over the source.
    std::uint8_t* raw = staging_.data() + offset;
    copyTiles(job, chunk, raw);
    // One byte less than raw: a block that does not save at least a byte travels raw, so a stored length
    // equal to the raw size always means "raw".
    const std::size_t compressed = LZ4::compress(raw, rawSize, packed_.data() + offset, rawSize - 1);
    lengths_[chunk] = static_cast<std::uint32_t>(compressed > 0 ? compressed : rawSize);
}

void FramePacker::placeChunk(const Job& job, std::size_t chunk) {
    const auto rawSize = static_cast<std::size_t>(FrameCodec::rawChunkSize(
        static_cast<std::int64_t>(chunk), static_cast<std::int64_t>(job.tiles.size()), job.format));
    std::uint8_t* to = job.chunks + offsets_[chunk];
    if (lengths_[chunk] == rawSize) {
        copyTiles(job, chunk, to);
    } else {
        const std::size_t offset = chunk * static_cast<std::size_t>(job.format.perChunk) *
                                   static_cast<std::size_t>(job.format.bytes);
        std::memcpy(to, packed_.data() + offset, lengths_[chunk]);
    }
}

} // namespace kestrova
