/*
 * Each timer poll reads the pointer from the source, maps it from display points to stream pixels
 * and reports what differs from the last report. A changed picture goes out before the position of
 * the same poll. The remembered values are public, so the owner can clear them to force a resend,
 * and callbacks may change the tracker's fields in the middle of a poll.
 */
#include "host/capture/CursorTracker.h"

#include "core/messages/CursorImage.h"
#include "core/messages/CursorState.h"

#include <cmath>

namespace kestrova {

// The private Token makes this the way in for outside callers, so a shared pointer owns the
// tracker, as weak_from_this in start() requires.
std::shared_ptr<CursorTracker> CursorTracker::make(std::shared_ptr<PointerSource> source, Queue& mainQueue) {
    return std::make_shared<CursorTracker>(Token{}, std::move(source), mainQueue);
}

CursorTracker::CursorTracker(Token, std::shared_ptr<PointerSource> source, Queue& mainQueue)
    : source_(std::move(source)), mainQueue_(mainQueue) {}

CursorTracker::~CursorTracker() {
    timer_.cancel();
}

void CursorTracker::start() {
    timer_.cancel();
    // A weak pointer keeps the timer from extending the tracker's life; the lock holds it for the
    // length of one poll.
    std::weak_ptr<CursorTracker> weak = weak_from_this();
    timer_ = mainQueue_.repeating(pollInterval, pollInterval, [weak] {
        if (auto self = weak.lock()) {
            self->tick();
        }
    });
}

void CursorTracker::tick() {
    if (!target || !send) {
        return;
    }
    const std::optional<Rect> bounds = source_->displayBounds(target->displayID);
    // Written as a negation so that NaN is refused along with zero, before the width is used as a
    // divisor.
    if (!bounds || !(bounds->width > 0)) {
        return;
    }
    const std::optional<Point> location = source_->location();
    if (!location) {
        return;
    }
    // One factor for both axes: stream pixels per display point.
    const double scale = target->frame.width / bounds->width;
    const bool visible = bounds->contains(*location);
    ++ticks_;
    // With no remembered picture the check happens at once instead of waiting for the eighth poll.
    if (visible && (!lastImageKey || ticks_ % imageEvery == 0)) {
        sendImageIfChanged(scale);
        // The owner's send may have cleared the target.
        if (!target) {
            return;
        }
    }
    // With a display starting at x = 1920, a frame starting at 100 and scale 0.5, a pointer at
    // 2420 maps to 100 + 0.5 * 500 = 350.
    const Point position{target->frame.minX() + scale * (location->x - bounds->minX()),
                         target->frame.minY() + scale * (location->y - bounds->minY())};
    // Movement outside the display is not reported, just the moment of leaving.
    const bool due = visible != lastVisible || (visible && (!lastPosition || *lastPosition != position));
    if (!due) {
        return;
    }
    // Stored before the callbacks run, so a reset made inside them is not overwritten.
    lastVisible = visible;
    lastPosition = position;
    if (onMove) {
        onMove(visible ? std::optional<Point>(position) : std::nullopt);
    }
    if (send) {
        send(CursorState{static_cast<float>(position.x), static_cast<float>(position.y), visible}.message());
    }
}

void CursorTracker::sendImageIfChanged(double scale) {
    const std::optional<PointerImage> image = source_->currentImage();
    if (!image) {
        return;
    }
    const double w = std::ceil(image->width * scale);
    const double h = std::ceil(image->height * scale);
    // Checked before the conversion to int, and negated so that NaN fails too.
    if (!(w >= 1 && w <= maxImageSide && h >= 1 && h <= maxImageSide)) {
        return;
    }
    const int width = static_cast<int>(w);
    const int height = static_cast<int>(h);
    std::optional<std::vector<std::uint8_t>> rgba = source_->draw(*image, width, height);
    if (!rgba || rgba->size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        return;
    }
    const CursorImage cursorImage{width, height, static_cast<float>(image->hotX * scale),
                                  static_cast<float>(image->hotY * scale), std::move(*rgba)};
    std::vector<std::uint8_t> message = cursorImage.message();
    // Comparing the whole message also catches a change of size or hot spot under the same pixels.
    if (lastImageKey && *lastImageKey == message) {
        return;
    }
    lastImageKey = message;
    if (send) {
        send(message);
    }
}

} // namespace kestrova
