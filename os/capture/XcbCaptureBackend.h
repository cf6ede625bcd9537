#pragma once

#include "os/capture/CaptureBackend.h"
#include "os/dispatch/ParallelFor.h"
#include "os/x11/XcbConnection.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestrova {

// Screen capture on an X server: the lit RandR monitors are the displays, each stream captures its
// monitor's rectangle of the root window.
class XcbCaptureBackend final : public CaptureBackend {
public:
    // An empty display name means $DISPLAY. `loop` runs mirror scaling and colour conversion in bands.
    XcbCaptureBackend(std::string displayName, std::shared_ptr<ParallelFor> loop);

    void shareableContent(ContentCompletion completion) override;
    std::unique_ptr<CaptureStream> makeStream(const CaptureDisplay& display,
                                              const CaptureConfiguration& configuration,
                                              StopHandler onStop) override;

private:
    const std::string displayName_;
    const std::shared_ptr<ParallelFor> loop_;
    std::mutex lock_;
    std::optional<XcbConnection> connection_;
};

} // namespace kestrova
