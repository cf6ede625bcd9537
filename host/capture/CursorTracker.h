#pragma once

#include "os/dispatch/Cancellable.h"
#include "os/dispatch/Queue.h"
#include "os/display/Geometry.h"
#include "os/pointer/PointerSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrova {

// Follows the system pointer for the viewer, which draws it itself: polls it 120 times a second, maps it
// into stream pixels, and sends a cursor message when its position or visibility changes and a
// cursorImage message when its picture changes. Runs on the main queue.
class CursorTracker : public std::enable_shared_from_this<CursorTracker> {
public:
    // The display whose pointer is followed and the rectangle of stream pixels that shows it.
    struct Target {
        std::uint32_t displayID = 0;
        Rect frame;

        friend bool operator==(const Target&, const Target&) = default;
    };

    static constexpr double pollInterval = 1.0 / 120;
    // The picture is looked at on every this many polls (15 times a second).
    static constexpr int imageEvery = 8;
    // Largest side of a picture sent, in pixels.
    static constexpr int maxImageSide = 256;

    // Absent pauses tracking.
    std::optional<Target> target;
    // A complete cursor or cursorImage message.
    std::function<void(const std::vector<std::uint8_t>& message)> send;
    // The pointer in stream pixels, absent when it left the display.
    std::function<void(std::optional<Point> position)> onMove;
    // What was last reported; the owner clears the position and image so that both go out again.
    std::optional<Point> lastPosition;
    bool lastVisible = false;
    std::optional<std::vector<std::uint8_t>> lastImageKey;

    // The queue outlives the tracker.
    static std::shared_ptr<CursorTracker> make(std::shared_ptr<PointerSource> source, Queue& mainQueue);
    ~CursorTracker();
    CursorTracker(const CursorTracker&) = delete;
    CursorTracker& operator=(const CursorTracker&) = delete;

    // Starts the 120 Hz poll, for the rest of the tracker's life.
    void start();
    // One poll.
    void tick();

    int ticks() const { return ticks_; }

private:
    struct Token {};

public:
    CursorTracker(Token, std::shared_ptr<PointerSource> source, Queue& mainQueue);

private:
    void sendImageIfChanged(double scale);

    const std::shared_ptr<PointerSource> source_;
    Queue& mainQueue_;
    Cancellable timer_;
    int ticks_ = 0;
};

} // namespace kestrova
