#include "viewer/decoding/BufferPool.h"

#include "core/platform/ProgrammingError.h"

#include <algorithm>

namespace kestrova {

BufferPool::BufferPool(std::size_t maxIdleBytes) : maxIdleBytes_(maxIdleBytes) {
    // Giving back must never allocate: it runs on the main thread after every upload.
    free_.reserve(maxIdle);
}

std::shared_ptr<TileBuffer> BufferPool::take(std::size_t capacity) {
    {
        const std::lock_guard guard(lock_);
        const auto fits = std::find_if(free_.begin(), free_.end(), [capacity](const auto& buffer) {
            return buffer->capacity() >= capacity;
        });
        if (fits != free_.end()) {
            std::shared_ptr<TileBuffer> buffer = std::move(*fits);
            free_.erase(fits);
            idleBytes_ -= buffer->capacity();
            return buffer;
        }
    }
    // Outside the lock: a large allocation must not hold up the thread giving buffers back.
    return std::make_shared<TileBuffer>(capacity);
}

void BufferPool::give(std::shared_ptr<TileBuffer> buffer) {
    if (!buffer) {
        programmingError("no tile buffer to give back");
    }
    const std::lock_guard guard(lock_);
    const std::size_t capacity = buffer->capacity();
    if (free_.size() < maxIdle && capacity >= minimumCapacity_ && capacity <= maxIdleBytes_ - idleBytes_) {
        idleBytes_ += capacity;
        free_.push_back(std::move(buffer));
    }
}

void BufferPool::empty(std::size_t minimumCapacity) {
    const std::lock_guard guard(lock_);
    free_.clear();
    idleBytes_ = 0;
    minimumCapacity_ = minimumCapacity;
}

} // namespace kestrova
