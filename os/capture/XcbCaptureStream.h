#pragma once

#include "os/capture/CaptureBackend.h"
#include "os/dispatch/ParallelFor.h"

#include <memory>
#include <string>
#include <thread>

namespace kestrova {

class XcbCapturer;

// Captures one monitor's rectangle of the root window on a thread of its own with a connection of its
// own: Damage on the root says what changed, MIT-SHM over memfd brings the pixels in, pictures come from
// a small pool of full-size frames. At most one picture per minimum frame interval, and an idle sample at
// least every half second while the screen is still.
class XcbCaptureStream final : public CaptureStream {
public:
    // Seconds between idle samples at the longest.
    static constexpr double idleInterval = 0.5;
    // The description when the server goes away under a running stream.
    static constexpr const char* connectionLost = "X server connection lost";

    XcbCaptureStream(std::string displayName, const CaptureDisplay& display,
                     const CaptureConfiguration& configuration, CaptureBackend::StopHandler onStop,
                     std::shared_ptr<ParallelFor> loop);
    ~XcbCaptureStream() override;

    std::optional<std::string> addOutput(Output output) override;
    void startCapture(Completion completion) override;
    void stopCapture() override;

private:
    // Shared with the capture thread, which may outlive the stream when released from its own output.
    std::shared_ptr<XcbCapturer> capturer_;
    std::thread thread_;
};

} // namespace kestrova
