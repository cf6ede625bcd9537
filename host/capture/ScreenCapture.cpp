/*
 * Runs a capture from display lookup to picture delivery. A start looks the display up, repeating
 * on a timer while it is absent, and then builds a stream, registers its sample handler, publishes
 * its serial number and starts it. Backend callbacks hop to the main queue and hold only weak
 * pointers, so they do nothing once the object is gone. Samples are handled on the capture thread,
 * which shares a few fields with the main queue under a lock. Failures end in one function that
 * drops the stream before reporting.
 */
#include "host/capture/ScreenCapture.h"

#include "core/platform/Format.h"
#include "host/HostTexts.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

std::shared_ptr<ScreenCapture> ScreenCapture::make(std::shared_ptr<CaptureBackend> backend, Queue& mainQueue,
                                                   const Clock& clock) {
    return std::make_shared<ScreenCapture>(Token{}, std::move(backend), mainQueue, clock);
}

ScreenCapture::ScreenCapture(Token, std::shared_ptr<CaptureBackend> backend, Queue& mainQueue,
                             const Clock& clock)
    : backend_(std::move(backend)), mainQueue_(mainQueue), clock_(clock), lastSample_(clock.now()) {}

ScreenCapture::~ScreenCapture() {
    watchdog_.cancel();
    lookupRetry_.cancel();
    // The stream's sample handler points at this object: the stream goes first, and its destruction
    // waits for a handler call in progress.
    stream_.reset();
}

void ScreenCapture::start(std::uint32_t displayID, int width, int height, std::optional<Rect> destination,
                          bool native) {
    // Ends the previous stream and any pending retry first, so two captures never overlap.
    stop();
    const int g = ++generation_;
    isCapturing_ = true;
    isNative_ = native;
    // Captures by value, because the lookup may finish long after this call has returned.
    find(displayID, g, lookupAttempts, [=](ScreenCapture& self, const CaptureDisplay& display) {
        self.startStream(display, width, height, destination, native);
    });
}

void ScreenCapture::find(std::uint32_t displayID, int generation, int attempts, Continuation then) {
    std::weak_ptr<ScreenCapture> weak = weak_from_this();
    Queue* queue = &mainQueue_;
    backend_->shareableContent([weak, queue, displayID, generation, attempts, then = std::move(then)](
                                   const std::optional<std::vector<CaptureDisplay>>& displays,
                                   const std::optional<std::string>& error) {
        // The results are copied into the task, since the references need not outlive the
        // backend's callback.
        queue->async([weak, displayID, generation, attempts, then, displays, error] {
            if (auto self = weak.lock()) {
                self->lookedUp(displayID, generation, attempts, then, displays, error);
            }
        });
    });
}

void ScreenCapture::lookedUp(std::uint32_t displayID, int generation, int attempts, const Continuation& then,
                             const std::optional<std::vector<CaptureDisplay>>& displays,
                             const std::optional<std::string>& error) {
    // A stop or newer start has moved the generation on, so this answer belongs to an abandoned
    // lookup and must not start a stream.
    if (generation != generation_) {
        return;
    }
    if (displays) {
        const auto it = std::find_if(displays->begin(), displays->end(),
                                     [&](const CaptureDisplay& d) { return d.displayID == displayID; });
        if (it != displays->end()) {
            then(*this, *it);
            return;
        }
    } else if (error) {
        fail(HostTexts::captureUnavailable + *error + ")");
        return;
    }
    // A list without the display is retried, while an error above ends the lookup at once.
    // Starting from 40, there are 41 lookups in all, with about 10 seconds of waiting between
    // them.
    if (attempts <= 0) {
        fail("The display never became capturable");
        return;
    }
    lookupRetry_.cancel();
    std::weak_ptr<ScreenCapture> weak = weak_from_this();
    lookupRetry_ = mainQueue_.asyncAfter(lookupInterval, [weak, displayID, generation, attempts, then] {
        if (auto self = weak.lock()) {
            self->find(displayID, generation, attempts - 1, then);
        }
    });
}

void ScreenCapture::startStream(const CaptureDisplay& display, int width, int height,
                                std::optional<Rect> destination, bool native) {
    CaptureConfiguration configuration;
    configuration.width = width;
    configuration.height = height;
    configuration.destination = destination;
    configuration.minimumFrameInterval = 1.0 / 60;
    configuration.native = native;
    configuration.showsCursor = false;
    configuration.queueDepth = 5;

    // Identifies this stream in callbacks that may arrive after it was replaced. Counting up
    // before use keeps 0 free to mean no stream.
    const std::uint64_t serial = ++lastSerial_;
    std::weak_ptr<ScreenCapture> weak = weak_from_this();
    Queue* queue = &mainQueue_;
    auto stream =
        backend_->makeStream(display, configuration, [weak, queue, serial](const std::string& description) {
            queue->async([weak, serial, description] {
                auto self = weak.lock();
                if (self && self->stream_ && self->streamSerial_ == serial) {
                    self->fail("Capture stopped: " + description);
                }
            });
        });
    // The stream never outlives this object (the destructor drops it first), so its handler may hold `this`.
    if (const auto error = stream->addOutput(
            [this, serial](const CaptureSample& sample) { handleSample(serial, sample); })) {
        fail("Could not capture the display: " + *error);
        return;
    }
    // Stored before startCapture below, because its error callback reports only if stream_ is set
    // and the serial matches.
    stream_ = std::move(stream);
    streamSerial_ = serial;
    {
        // Until the serial is published here, samples of the new stream are dropped. Resetting the
        // time gives the stream a full stall timeout, however long the lookup took.
        std::lock_guard guard(sampleLock_);
        lastSample_ = clock_.now();
        ignoringSamples_ = false;
        activeStream_ = serial;
        activeNative_ = native;
    }
    watchdog_.cancel();
    watchdog_ = mainQueue_.repeating(watchdogInterval, watchdogInterval, [weak] {
        if (auto self = weak.lock()) {
            self->checkForStall();
        }
    });
    stream_->startCapture([weak, queue, serial](const std::optional<std::string>& error) {
        if (!error) {
            return;
        }
        queue->async([weak, serial, error] {
            auto self = weak.lock();
            if (self && self->stream_ && self->streamSerial_ == serial) {
                self->fail("Capture failed to start: " + *error);
            }
        });
    });
}

// Takes the lock only to test and update the shared fields, and calls the owner's handler without
// it, so a slow handler doesn't block the main queue on this lock.
void ScreenCapture::handleSample(std::uint64_t stream, const CaptureSample& sample) {
    bool native = false;
    {
        std::lock_guard guard(sampleLock_);
        if (ignoringSamples_ || stream != activeStream_) {
            return;
        }
        native = activeNative_;
        lastSample_ = clock_.now();
    }
    // Idle and blank samples keep the stream alive without a picture.
    if (sample.type != CaptureSample::Type::screen || !sample.valid ||
        sample.status != CaptureSample::FrameStatus::complete || !sample.image) {
        return;
    }
    // Remembers the last stream that delivered a picture, so the first-frame callback is queued
    // once per stream. The serial is checked again on the main queue, as the stream may be gone by
    // then.
    if (streamWithFrames_ != stream) {
        streamWithFrames_ = stream;
        std::weak_ptr<ScreenCapture> weak = weak_from_this();
        mainQueue_.async([weak, stream] {
            auto self = weak.lock();
            if (self && self->stream_ && self->streamSerial_ == stream && self->onFirstFrame) {
                self->onFirstFrame();
            }
        });
    }
    if (onFrame) {
        onFrame(sample.image, sample.dirtyRects, native);
    }
}

void ScreenCapture::checkForStall() {
    if (!stream_ || !isCapturing_) {
        return;
    }
    double elapsed = 0;
    {
        std::lock_guard guard(sampleLock_);
        elapsed = clock_.now() - lastSample_;
    }
    // The check runs once a second, so with a timeout of 3 a stall is noticed roughly 3 to 4
    // seconds after the last sample.
    if (elapsed > stallTimeout) {
        ++generation_;
        stream_->stopCapture();
        fail(HostTexts::captureStalled + Format::fixed(elapsed, 0) + " s");
    }
}

void ScreenCapture::dropStream() {
    // Must happen outside the lock: destroying the stream waits for a running handler call, and
    // that call may itself be waiting for sampleLock_.
    stream_.reset();
    streamSerial_ = 0;
    {
        std::lock_guard guard(sampleLock_);
        activeStream_ = 0;
    }
    watchdog_.cancel();
    watchdog_ = Cancellable();
}

// The state is fully torn down before the callback, so the owner may call start from inside it.
void ScreenCapture::fail(const std::string& text) {
    isCapturing_ = false;
    dropStream();
    if (onError) {
        onError(text);
    }
}

void ScreenCapture::stop() {
    // Makes a lookup already under way harmless, since its answer will carry the old generation.
    ++generation_;
    isCapturing_ = false;
    lookupRetry_.cancel();
    if (stream_) {
        stream_->stopCapture();
    }
    dropStream();
}

void ScreenCapture::setIgnoringSamples(bool ignoring) {
    std::lock_guard guard(sampleLock_);
    ignoringSamples_ = ignoring;
}

Rect ScreenCapture::fit(Size source, Size target) {
    const double w = source.width;
    const double h = source.height;
    const double W = target.width;
    const double H = target.height;
    if (w <= 0 || h <= 0) {
        // An empty source has no aspect ratio to keep and would divide by zero below, so it gets
        // the whole target.
        return {0, 0, W, H};
    }
    // The smaller ratio makes both sides fit. For 1920 × 1080 into 1280 × 1024 it is 2/3, giving
    // 1280 × 720 placed at 0, 152.
    const double s = std::min(W / w, H / h);
    // Even sides, never wider or taller than the target, and never empty: a sliver of a source still
    // shows as two pixels (or as the whole of a narrower target).
    const double fw = std::max(std::min(2 * std::round(w * s / 2), W), std::min(2.0, std::max(W, 0.0)));
    // For 4000 × 1 into 1000 × 1000 the scaled height of 0.25 rounds to 0, and the lower bound
    // lifts it to 2.
    const double fh = std::max(std::min(2 * std::round(h * s / 2), H), std::min(2.0, std::max(H, 0.0)));
    return {std::floor((W - fw) / 2), std::floor((H - fh) / 2), fw, fh};
}

} // namespace kestrova
