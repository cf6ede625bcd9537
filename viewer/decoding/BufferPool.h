#pragma once

#include "core/messages/Vessa.h"
#include "viewer/decoding/TileBuffer.h"

#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrova {

// Idle tile buffers for reuse, so that steady streaming allocates no tile memory. The network queue
// takes while the main thread gives back after upload; every operation holds the lock throughout.
class BufferPool final {
public:
    static constexpr std::size_t maxIdle = 4;
    // A whole grid of BC7 tiles at the largest stream: the size of every frame buffer of that stream.
    static constexpr std::size_t largestFrameBytes =
        static_cast<std::size_t>(Vessa::maxScreenSide / Vessa::tileSize) *
        static_cast<std::size_t>(Vessa::maxScreenSide / Vessa::tileSize) * Vessa::tileBytes;
    // The idle bytes a pool keeps by default: as many frame buffers of the largest stream as a host that
    // waits for acknowledgements has frames out (two), so that steady streaming at any size reuses every
    // buffer, while a flood of large refines leaves no more than that behind.
    static constexpr std::size_t defaultMaxIdleBytes = 2 * largestFrameBytes;
    // For empty(): nothing given back is kept until the pool is emptied again.
    static constexpr std::size_t keepNone = std::numeric_limits<std::size_t>::max();

    explicit BufferPool(std::size_t maxIdleBytes = defaultMaxIdleBytes);

    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // The oldest idle buffer of at least `capacity` bytes, its contents and `exact` flag stale; else a
    // new one of exactly `capacity` bytes. Throws std::bad_alloc when the memory cannot be had.
    std::shared_ptr<TileBuffer> take(std::size_t capacity);

    // Keeps the buffer for reuse unless four are idle already, the idle buffers with it would come to more
    // than the pool's byte bound, or it is smaller than the minimum.
    void give(std::shared_ptr<TileBuffer> buffer);

    // Drops every idle buffer and from now on drops buffers smaller than `minimumCapacity` when they come
    // back. After a change of stream size the buffers still in flight return late; kept, they would fill
    // the idle slots with buffers no frame fits, and every frame would allocate.
    void empty(std::size_t minimumCapacity);

private:
    std::mutex lock_;
    const std::size_t maxIdleBytes_;
    std::vector<std::shared_ptr<TileBuffer>> free_; // oldest first
    std::size_t idleBytes_ = 0;
    std::size_t minimumCapacity_ = 0;
};

} // namespace kestrova
