#include "viewer/decoding/BufferPool.h"

#include "core/platform/ProgrammingError.h"

#include <algorithm>

namespace kestrova {

BufferPool::BufferPool() {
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
    if (free_.size() < maxIdle && buffer->capacity() >= minimumCapacity_) {
        free_.push_back(std::move(buffer));
    }
}

void BufferPool::empty(std::size_t minimumCapacity) {
    const std::lock_guard guard(lock_);
    free_.clear();
    minimumCapacity_ = minimumCapacity;
}

} // namespace kestrova
