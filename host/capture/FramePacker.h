#pragma once

#include "core/messages/MessageType.h"
#include "core/messages/TileFormat.h"
#include "core/platform/AlignedBlock.h"
#include "host/capture/TileSource.h"
#include "os/dispatch/ParallelFor.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrova {

// Turns a list of tiles into one ready-to-send frame or refine message, compressing chunk by chunk in
// parallel. Its two working blocks only grow, so steady streaming allocates nothing but the message.
// Used on one queue at a time.
class FramePacker final {
public:
    // `parallel` runs the chunk loop and must outlive the packer.
    explicit FramePacker(ParallelFor& parallel);

    FramePacker(const FramePacker&) = delete;
    FramePacker& operator=(const FramePacker&) = delete;

    // Makes both blocks hold at least `bytes`; contents are not kept. Throws std::bad_alloc and keeps
    // nothing when either block cannot be had.
    void reserve(std::size_t bytes);

    // The whole message: header, then frame id, tile count, chunk count, tile indices in list order,
    // chunk lengths and the chunks. A chunk travels LZ4-compressed only when `compress` is on and that
    // makes it shorter. Every index must lie within `source`. Throws std::bad_alloc when memory runs out.
    std::vector<std::uint8_t> pack(MessageType type, TileFormat format, std::uint32_t frameId,
                                   std::span<const std::uint32_t> tiles, const TileSource& source,
                                   bool compress);

    // Bytes of each working block: the size of the largest message packed so far.
    std::size_t capacity() const { return capacity_; }

private:
    struct Job;
    void packChunk(const Job& job, std::size_t chunk);

    ParallelFor& parallel_;
    AlignedBlock staging_; // raw tile bytes, chunk after chunk
    AlignedBlock packed_;  // each compressed chunk at the offset of its raw bytes
    std::size_t capacity_ = 0;
    std::vector<std::uint32_t> lengths_; // stored length of each chunk of the message being packed
};

} // namespace kestrova
