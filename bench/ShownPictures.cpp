/*
 * Polls one patch of a screen from a background thread and counts the rising picture numbers read
 * there. The thread alone writes the counters, which are atomic so that the owner can read them
 * while it runs.
 */
#include "bench/ShownPictures.h"

#include "bench/FrameCounter.h"
#include "tests/support/XClient.h"

#include <chrono>

namespace kestrova::bench {

std::unique_ptr<ShownPictures> ShownPictures::watch(const std::string& display, int x, int y,
                                                    std::uint32_t first,
                                                    const std::atomic<std::uint32_t>& drawn) {
    auto client = test::XClient::connect(display);
    if (!client) {
        return nullptr;
    }
    // The thread keeps a raw pointer to this heap object and reads `drawn` by reference, so
    // `drawn` must outlive the watcher.
    std::unique_ptr<ShownPictures> watcher(new ShownPictures(drawn, first));
    watcher->thread_ = std::thread([w = watcher.get(), c = std::move(*client), x, y]() mutable {
        auto next = std::chrono::steady_clock::now();
        while (!w->stop_.load()) {
            const auto patch = c.get(x, y, FrameCounter::width, FrameCounter::height);
            w->looks_.fetch_add(1);
            if (patch) {
                // Requiring a number above the last counts a picture once however many looks find
                // it. The caller raises `drawn` before showing a picture, or early looks at it are
                // refused.
                if (const auto number = FrameCounter::read(*patch); number && *number >= w->first_ &&
                                                                    *number > w->last_.load() &&
                                                                    *number <= (w->drawn_.load() & 0xFFFFU)) {
                    w->last_.store(*number);
                    w->shown_.fetch_add(1);
                }
            }
            next += std::chrono::milliseconds(1);
            const auto now = std::chrono::steady_clock::now();
            // After a slow look the schedule restarts from now, instead of making up missed looks
            // in a burst.
            if (next < now) {
                next = now;
            }
            std::this_thread::sleep_until(next);
        }
    });
    return watcher;
}

ShownPictures::~ShownPictures() {
    // The flag must be set before joining, or the loop would never end.
    stop_.store(true);
    if (thread_.joinable()) {
        thread_.join();
    }
}

} // namespace kestrova::bench
