#pragma once

#include "os/capture/CaptureBackend.h"
#include "os/capture/PixelBuffer.h"
#include "os/dispatch/Cancellable.h"
#include "os/dispatch/Clock.h"
#include "os/dispatch/Queue.h"
#include "os/display/Geometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// Captures one display (the virtual display, or a mirrored one scaled into the viewer's size) and hands
// every complete picture, with the rectangles that changed, to its owner. Finds the display (retrying
// while a new display comes up), starts the stream, watches it for stalls and turns every failure into
// one text for the user. A generation counter and the identity of the stream make callbacks of an
// earlier start or stream harmless.
//
// Everything but the sample handler runs on the main queue; samples arrive on the stream's capture
// thread.
class ScreenCapture : public std::enable_shared_from_this<ScreenCapture> {
public:
    using FrameHandler = std::function<void(std::shared_ptr<const PixelBuffer> picture,
                                            const std::optional<std::vector<Rect>>& dirtyRects, bool native)>;

    // A picture, its dirty rectangles (absent = unknown) and whether it is in the display's own colour;
    // called on the capture thread.
    FrameHandler onFrame;
    // Capture failed or stalled, with the text for the user; on the main queue.
    std::function<void(const std::string& text)> onError;
    // The first complete picture of a new stream arrived; on the main queue.
    std::function<void()> onFirstFrame;

    // Seconds without any sample before the stream counts as stalled.
    double stallTimeout = 3;

    // Lookups before giving up, after the first; 0.25 s apart.
    static constexpr int lookupAttempts = 40;
    static constexpr double lookupInterval = 0.25;
    static constexpr double watchdogInterval = 1;

    // The queue and clock outlive the capture.
    static std::shared_ptr<ScreenCapture> make(std::shared_ptr<CaptureBackend> backend, Queue& mainQueue,
                                               const Clock& clock);
    ~ScreenCapture();
    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    bool isCapturing() const { return isCapturing_; }
    // The colour mode of the last start.
    bool isNative() const { return isNative_; }
    int generation() const { return generation_; }

    // Captures the display into width × height pixels, drawn into `destination` when given (mirroring);
    // native keeps the display's own colours, otherwise pictures are in Display P3.
    void start(std::uint32_t displayID, int width, int height, std::optional<Rect> destination, bool native);
    // Stops without any callback.
    void stop();
    // Marks capture stopped and reports the text.
    void fail(const std::string& text);

    // While set, samples are dropped without counting as signs of life (the owner's stall simulation).
    void setIgnoringSamples(bool ignoring);

    // The rectangle, in the target's pixels, into which a picture of `source` size is drawn: centred,
    // aspect kept, even sides never larger than the target, and never a zero side on a non-empty target.
    static Rect fit(Size source, Size target);

private:
    struct Token {};

public:
    ScreenCapture(Token, std::shared_ptr<CaptureBackend> backend, Queue& mainQueue, const Clock& clock);

private:
    using Continuation = std::function<void(ScreenCapture& self, const CaptureDisplay& display)>;

    void find(std::uint32_t displayID, int generation, int attempts, Continuation then);
    void lookedUp(std::uint32_t displayID, int generation, int attempts, const Continuation& then,
                  const std::optional<std::vector<CaptureDisplay>>& displays,
                  const std::optional<std::string>& error);
    void startStream(const CaptureDisplay& display, int width, int height, std::optional<Rect> destination,
                     bool native);
    void handleSample(std::uint64_t stream, const CaptureSample& sample);
    void checkForStall();
    void dropStream();

    const std::shared_ptr<CaptureBackend> backend_;
    Queue& mainQueue_;
    const Clock& clock_;

    // Main queue only.
    bool isCapturing_ = false;
    bool isNative_ = false;
    std::unique_ptr<CaptureStream> stream_;
    // Serial number of `stream_`, 0 without one; every stream gets a new one.
    std::uint64_t streamSerial_ = 0;
    std::uint64_t lastSerial_ = 0;
    int generation_ = 0;
    Cancellable watchdog_;
    Cancellable lookupRetry_;

    // Guards the next four fields, written on the main queue and read on the capture thread.
    std::mutex sampleLock_;
    double lastSample_ = 0;
    bool ignoringSamples_ = false;
    std::uint64_t activeStream_ = 0;
    bool activeNative_ = false;

    // Capture thread only.
    std::uint64_t streamWithFrames_ = 0;
};

} // namespace kestrova
