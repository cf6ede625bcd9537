#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace kestrova::bench {

// Counts the pictures a viewer's screen shows: a thread of its own reads the frame counter patch (see
// FrameCounter.h) off the screen about every millisecond, on a connection of its own, and counts each new
// number it finds there. A picture on the screen for less than one look can be missed; one look at a
// 64×32 patch takes a fraction of that.
class ShownPictures {
public:
    // Watches the patch at (x, y) of `display`'s root window; numbers below `first` (earlier pictures)
    // and above what `drawn` says has been drawn so far (a misread) are not counted. Nothing when the
    // server cannot be reached.
    static std::unique_ptr<ShownPictures> watch(const std::string& display, int x, int y, std::uint32_t first,
                                                const std::atomic<std::uint32_t>& drawn);
    ~ShownPictures();
    ShownPictures(const ShownPictures&) = delete;
    ShownPictures& operator=(const ShownPictures&) = delete;

    // Pictures seen so far, and the last number seen.
    std::uint32_t shown() const { return shown_.load(); }
    std::uint32_t last() const { return last_.load(); }
    // Looks taken so far.
    std::uint64_t looks() const { return looks_.load(); }

private:
    ShownPictures(const std::atomic<std::uint32_t>& drawn, std::uint32_t first)
        : drawn_(drawn), first_(first) {}

    const std::atomic<std::uint32_t>& drawn_;
    const std::uint32_t first_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint32_t> shown_{0};
    std::atomic<std::uint32_t> last_{0};
    std::atomic<std::uint64_t> looks_{0};
    std::thread thread_;
};

} // namespace kestrova::bench
