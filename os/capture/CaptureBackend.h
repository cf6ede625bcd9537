#pragma once

#include "os/capture/CaptureStream.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// The screen-capture service: which displays can be captured, and streams of them.
class CaptureBackend {
public:
    using ContentCompletion = std::function<void(const std::optional<std::vector<CaptureDisplay>>& displays,
                                                 const std::optional<std::string>& errorDescription)>;
    // The service stopped a stream by itself, with a description of why; on any thread.
    using StopHandler = std::function<void(const std::string& errorDescription)>;

    virtual ~CaptureBackend() = default;

    // The displays that can be captured now, or an error description; the completion runs once, on any
    // thread (possibly before this returns).
    virtual void shareableContent(ContentCompletion completion) = 0;

    virtual std::unique_ptr<CaptureStream> makeStream(const CaptureDisplay& display,
                                                      const CaptureConfiguration& configuration,
                                                      StopHandler onStop) = 0;
};

} // namespace kestrova
