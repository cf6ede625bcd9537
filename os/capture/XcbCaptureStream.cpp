/*
 * Owns the capture thread and hands the stream's calls on to the capturer it shares with that
 * thread. The output has to be added before the start, since the thread reads it without a lock.
 * stopCapture only signals; the destructor signals and then also waits for the thread.
 */
#include "os/capture/XcbCaptureStream.h"

#include "os/capture/XcbCapturer.h"

namespace kestrova {

XcbCaptureStream::XcbCaptureStream(std::string displayName, const CaptureDisplay& display,
                                   const CaptureConfiguration& configuration,
                                   CaptureBackend::StopHandler onStop, std::shared_ptr<ParallelFor> loop)
    : capturer_(std::make_shared<XcbCapturer>(std::move(displayName), display, configuration,
                                              std::move(onStop), std::move(loop))) {}

XcbCaptureStream::~XcbCaptureStream() {
    // The signal comes before the join, which would otherwise wait for a loop with no reason to
    // end.
    capturer_->stop();
    if (thread_.joinable()) {
        // Released from its own output (a holder let go there): the thread ends by itself, keeping the
        // capturer alive until it does.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

std::optional<std::string> XcbCaptureStream::addOutput(Output output) {
    if (capturer_->output || thread_.joinable()) {
        return "The stream already has an output";
    }
    capturer_->output = std::move(output);
    return std::nullopt;
}

void XcbCaptureStream::startCapture(Completion completion) {
    // A thread that has finished stays joinable until joined, so a stream starts once only, even
    // after it stopped or failed.
    if (thread_.joinable()) {
        completion("The stream has already started");
        return;
    }
    thread_ = std::thread(
        [capturer = capturer_, completion = std::move(completion)] { capturer->run(completion); });
}

void XcbCaptureStream::stopCapture() {
    capturer_->stop();
}

} // namespace kestrova
