#pragma once

#include "viewer/decoding/TileBuffer.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrova {

// Idle tile buffers for reuse, so that steady streaming allocates no tile memory. The network queue
// takes while the main thread gives back after upload; every operation holds the lock throughout.
class BufferPool final {
public:
    static constexpr std::size_t maxIdle = 4;

    BufferPool();

    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // The oldest idle buffer of at least `capacity` bytes, its contents and `exact` flag stale; else a
    // new one of exactly `capacity` bytes. Throws std::bad_alloc when the memory cannot be had.
    std::shared_ptr<TileBuffer> take(std::size_t capacity);

    // Keeps the buffer for reuse unless four are idle already or it is smaller than the minimum.
    void give(std::shared_ptr<TileBuffer> buffer);

    // Drops every idle buffer and from now on drops buffers smaller than `minimumCapacity` when they come
    // back. After a change of stream size the buffers still in flight return late; kept, they would fill
    // the idle slots with buffers no frame fits, and every frame would allocate.
    void empty(std::size_t minimumCapacity);

private:
    std::mutex lock_;
    std::vector<std::shared_ptr<TileBuffer>> free_; // oldest first
    std::size_t minimumCapacity_ = 0;
};

} // namespace kestrova
