#pragma once

#include "os/capture/CaptureSample.h"
#include "os/display/Geometry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kestrova {

// One display the capture service can record.
struct CaptureDisplay {
    std::uint32_t displayID = 0;
    Rect frame;
};

struct CaptureConfiguration {
    // Size of the pictures in pixels.
    int width = 0;
    int height = 0;
    // Where in the picture the display is drawn; absent = the whole picture.
    std::optional<Rect> destination;
    double minimumFrameInterval = 1.0 / 60;
    // Native leaves the display's own colours; otherwise pictures are in Display P3.
    bool native = false;
    bool showsCursor = false;
    // Pictures that may be held outside the stream at once.
    int queueDepth = 5;
};

// A running capture of one display.
class CaptureStream {
public:
    using Output = std::function<void(const CaptureSample&)>;
    using Completion = std::function<void(const std::optional<std::string>& errorDescription)>;

    // Destroying a stream stops it and returns only when its output is no longer being called; it is never
    // called afterwards. Pictures already handed out stay valid.
    virtual ~CaptureStream() = default;

    // Where samples go, on the stream's capture thread. Gives an error description when it cannot be added.
    virtual std::optional<std::string> addOutput(Output output) = 0;

    // Starts delivering; the completion runs once on any thread, with the description of what failed.
    virtual void startCapture(Completion completion) = 0;

    // Asks the stream to stop; no stop notice follows.
    virtual void stopCapture() = 0;
};

} // namespace kestrova
