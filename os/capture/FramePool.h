#pragma once

#include "os/capture/PixelBuffer.h"
#include "os/capture/PixmanRegion.h"
#include "os/capture/SharedMemory.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrova {

// Full-size pictures that are filled on the capture thread and handed out by reference. A picture that
// anyone still holds is never chosen for filling, so a holder sees it unchanged for as long as it keeps
// it. Each picture remembers the area that changed on screen since it was last filled: only that area
// needs fetching again.
class FramePool : public std::enable_shared_from_this<FramePool> {
public:
    struct Frame {
        std::unique_ptr<SharedMemory> memory;
        PixelBuffer picture;
        // Area whose pixels are out of date; everything at first.
        PixmanRegion stale;
        // The X server's handle for the memory once attached; 0 before.
        std::uint32_t segment = 0;
        bool fresh = true;
    };

    static std::shared_ptr<FramePool> make(int width, int height, int capacity);
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // Capture thread only, as are the frames it returns.
    // A frame nobody holds (made when fewer than the capacity exist); nothing when all are held or memory
    // cannot be had.
    Frame* acquire();
    // Marks the area out of date in every frame, held or not.
    void markStale(const PixmanRegion& area);
    // The frame's picture for handing out; the frame is held until the last copy is gone.
    std::shared_ptr<const PixelBuffer> handOut(Frame* frame);

    int frameCount() const;

private:
    struct Token {};

public:
    FramePool(Token, int width, int height, int capacity);

private:
    void release(std::size_t index);

    const int width_;
    const int height_;
    const int capacity_;
    std::vector<std::unique_ptr<Frame>> frames_;
    // Guards `held_`, which holders clear from any thread.
    mutable std::mutex lock_;
    std::vector<bool> held_;
};

} // namespace kestrova
