#pragma once

#include "core/messages/MessageType.h"
#include "core/messages/TileFormat.h"
#include "core/platform/AlignedBlock.h"
#include "core/platform/MessageBytes.h"
#include "host/capture/TileSource.h"
#include "os/dispatch/ParallelFor.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrova {

// Turns a list of tiles into one ready-to-send frame or refine message. Every chunk is written once, in
// parallel, straight into its place in the message: the tiles themselves when they travel raw, or the
// LZ4 block, which is first compressed chunk by chunk in parallel into a working block. The two working
// blocks are only needed for compression and only grow, so steady streaming allocates nothing but the
// message. Used on one queue at a time.
class FramePacker final {
public:
    // `parallel` runs the chunk loop and must outlive the packer.
    explicit FramePacker(ParallelFor& parallel);

    FramePacker(const FramePacker&) = delete;
    FramePacker& operator=(const FramePacker&) = delete;

    // Makes both blocks hold at least `bytes`; contents are not kept. Packing with compression reserves the
    // raw size of the tiles. Throws std::bad_alloc and keeps
    // nothing when either block cannot be had.
    void reserve(std::size_t bytes);

    // The whole message: header, then frame id, tile count, chunk count, tile indices in list order,
    // chunk lengths and the chunks. A chunk travels LZ4-compressed only when `compress` is on and that
    // makes it shorter. Every index must lie within `source`. Throws std::bad_alloc when memory runs out.
    MessageBytes pack(MessageType type, TileFormat format, std::uint32_t frameId,
                      std::span<const std::uint32_t> tiles, const TileSource& source, bool compress);

    // Bytes of each working block: the raw tile bytes of the largest compressed message so far.
    std::size_t capacity() const { return capacity_; }

private:
    struct Job;
    static void copyTiles(const Job& job, std::size_t chunk, std::uint8_t* to);
    void compressChunk(const Job& job, std::size_t chunk);
    void placeChunk(const Job& job, std::size_t chunk);

    ParallelFor& parallel_;
    AlignedBlock staging_; // raw tile bytes, chunk after chunk
    AlignedBlock packed_;  // each compressed chunk at the offset of its raw bytes
    std::size_t capacity_ = 0;
    std::vector<std::uint32_t> lengths_; // stored length of each chunk of the message being packed
    std::vector<std::size_t> offsets_;   // where each chunk starts, counted from the first chunk
};

} // namespace kestrova
