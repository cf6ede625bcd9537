/*
 * Lends out a bounded set of shared-memory pictures and reuses them once returned. The capture
 * thread acquires a frame, fills it and hands it out; the returned pointer's deleter marks it free
 * again, on whichever thread drops the last copy. Frames are added but never removed, so an index
 * into the two parallel lists stays valid for the pool's life.
 */
#include "os/capture/FramePool.h"

#include "core/platform/ProgrammingError.h"

namespace kestrova {

std::shared_ptr<FramePool> FramePool::make(int width, int height, int capacity) {
    if (width <= 0 || height <= 0 || capacity <= 0) {
        programmingError("frame pool of no size");
    }
    // The private Token forces creation through here, so a shared_ptr always owns the pool, as
    // shared_from_this() in handOut() requires.
    return std::make_shared<FramePool>(Token{}, width, height, capacity);
}

FramePool::FramePool(Token, int width, int height, int capacity)
    : width_(width), height_(height), capacity_(capacity) {}

FramePool::Frame* FramePool::acquire() {
    std::lock_guard guard(lock_);
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        if (!held_[i]) {
            // The frame is not marked held yet: a second acquire() before handOut() returns the
            // same one.
            return frames_[i].get();
        }
    }
    if (static_cast<int>(frames_.size()) >= capacity_) {
        return nullptr;
    }
    // Widened before multiplying so large sizes don't overflow int. A width of 1920 gives rows of
    // 7680 bytes.
    const std::size_t bytesPerRow = static_cast<std::size_t>(width_) * 4;
    auto memory = SharedMemory::make(bytesPerRow * static_cast<std::size_t>(height_));
    if (!memory) {
        return nullptr;
    }
    auto frame = std::make_unique<Frame>();
    frame->picture = {width_, height_, bytesPerRow, memory->data()};
    frame->memory = std::move(memory);
    frame->stale = PixmanRegion(0, 0, width_, height_);
    frames_.push_back(std::move(frame));
    held_.push_back(false);
    return frames_.back().get();
}

void FramePool::markStale(const PixmanRegion& area) {
    // No lock is needed: the list grows only in acquire(), on this same thread, and holders never
    // touch it.
    for (auto& frame : frames_) {
        frame->stale.add(area);
    }
}

std::shared_ptr<const PixelBuffer> FramePool::handOut(Frame* frame) {
    std::size_t index = 0;
    while (index < frames_.size() && frames_[index].get() != frame) {
        ++index;
    }
    if (index == frames_.size()) {
        programmingError("frame handed out that is not the pool's");
    }
    {
        std::lock_guard guard(lock_);
        // Set before the pointer exists, since its deleter clears the flag. The lock ends first
        // too, because release() takes the same mutex.
        held_[index] = true;
    }
    // The holder's copy keeps the pool, and so the memory, alive even after the stream has gone.
    return std::shared_ptr<const PixelBuffer>(
        &frame->picture, [pool = shared_from_this(), index](const PixelBuffer*) { pool->release(index); });
}

int FramePool::frameCount() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(frames_.size());
}

void FramePool::release(std::size_t index) {
    std::lock_guard guard(lock_);
    held_[index] = false;
}

} // namespace kestrova
