#pragma once

#include "os/capture/CaptureBackend.h"

#include <atomic>

namespace kestrova::test {

// What a fake stream went through; kept by the test after the stream itself is gone.
struct FakeStreamRecord {
    CaptureDisplay display;
    CaptureConfiguration configuration;
    CaptureBackend::StopHandler onStop;
    CaptureStream::Output output;
    CaptureStream::Completion startCompletion;
    bool started = false;
    int stopRequests = 0;
    // Set where the stream is destroyed, read where the test delivers (its own thread in whole-host tests).
    std::atomic<bool> destroyed = false;

    // Delivers a sample as the capture thread would; a real stream calls nothing once destroyed, but
    // a sample that was already on its way still arrives, which the test sends with `evenIfDestroyed`.
    void deliver(const CaptureSample& sample, bool evenIfDestroyed = false) const {
        if (output && (!destroyed || evenIfDestroyed)) {
            output(sample);
        }
    }
};

} // namespace kestrova::test
