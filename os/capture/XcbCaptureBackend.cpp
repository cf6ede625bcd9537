/*
 * Lists the online monitors as displays and makes a stream for a chosen one. The listing keeps its
 * connection from call to call under a lock, while a stream is given just the display name and
 * connects for itself.
 */
#include "os/capture/XcbCaptureBackend.h"

#include "os/capture/XcbCaptureStream.h"
#include "os/display/XcbMonitors.h"

namespace kestrova {

XcbCaptureBackend::XcbCaptureBackend(std::string displayName, std::shared_ptr<ParallelFor> loop)
    : displayName_(std::move(displayName)), loop_(std::move(loop)) {}

void XcbCaptureBackend::shareableContent(ContentCompletion completion) {
    std::optional<std::vector<DisplayInfo>> displays;
    bool connected = false;
    {
        std::lock_guard guard(lock_);
        // A connection that broke since the last call is replaced here, so listing works again
        // once the server is back.
        if (!connection_ || connection_->broken()) {
            connection_ = XcbConnection::open(displayName_);
        }
        connected = connection_.has_value();
        if (connected) {
            displays = XcbMonitors::query(*connection_);
        }
    }
    // The completion is called after the lock is released, so it may ask for the content again
    // without deadlocking on the mutex.
    if (!connected) {
        completion(std::nullopt, std::string("Cannot connect to the X server"));
        return;
    }
    if (!displays) {
        // A server without RandR 1.5 (or one that stopped answering) lists nothing; the caller looks again.
        completion(std::nullopt, std::nullopt);
        return;
    }
    std::vector<CaptureDisplay> content;
    for (const DisplayInfo& display : *displays) {
        if (display.online) {
            content.push_back({display.id, display.bounds});
        }
    }
    completion(content, std::nullopt);
}

std::unique_ptr<CaptureStream> XcbCaptureBackend::makeStream(const CaptureDisplay& display,
                                                             const CaptureConfiguration& configuration,
                                                             StopHandler onStop) {
    return std::make_unique<XcbCaptureStream>(displayName_, display, configuration, std::move(onStop), loop_);
}

} // namespace kestrova
