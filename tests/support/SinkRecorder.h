#pragma once

#include "os/audio/PulseContext.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <pulse/stream.h>
#include <string>
#include <vector>

namespace kestrova::test {

// Records what a sink of a test's sound server plays, through its monitor: float stereo at 48000 Hz in
// fragments of a few milliseconds.
class SinkRecorder {
public:
    // Called on the connection's event thread with each fragment as it arrives (interleaved left, right).
    using Fragment = std::function<void(const float* samples, std::size_t frames)>;

    // Returns once the sink plays in short blocks (a fresh null sink takes about two seconds); nothing when
    // the server does not answer or refuses the recording.
    static std::unique_ptr<SinkRecorder> start(const std::string& server, const std::string& sink,
                                               Fragment onFragment = {});
    ~SinkRecorder();
    SinkRecorder(const SinkRecorder&) = delete;
    SinkRecorder& operator=(const SinkRecorder&) = delete;

    // Everything recorded so far, interleaved.
    std::vector<float> samples() const;

    // Waits until at least `frames` frames have come; false when `limit` passed first.
    bool waitForFrames(std::size_t frames, std::chrono::milliseconds limit) const;

private:
    SinkRecorder() = default;
    bool connect(const std::string& sink);
    static void readable(pa_stream* stream, std::size_t bytes, void* self);
    static void stateChanged(pa_stream* stream, void* self);

    std::unique_ptr<PulseContext> pulse_;
    pa_stream* stream_ = nullptr;
    Fragment onFragment_;
    mutable std::mutex lock_;
    mutable std::condition_variable arrived_;
    std::vector<float> samples_;
};

} // namespace kestrova::test
