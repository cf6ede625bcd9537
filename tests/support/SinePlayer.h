#pragma once

#include "os/audio/PulseContext.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <pulse/stream.h>
#include <string>

namespace kestrova::test {

// Plays a tone into a sound server's default sink: 48000 Hz float32 stereo, the same sine on both
// channels, in short blocks, until it goes. For tests and benchmarks of the capture side.
class SinePlayer {
public:
    // Nothing, with the reason in `error`, when the stream could not be opened. `target` is how much the
    // stream keeps queued in the server.
    static std::unique_ptr<SinePlayer> start(const std::string& server, double frequency, float amplitude,
                                             std::chrono::microseconds target = std::chrono::milliseconds(20),
                                             std::string* error = nullptr);
    ~SinePlayer();
    SinePlayer(const SinePlayer&) = delete;
    SinePlayer& operator=(const SinePlayer&) = delete;

    // From now on, blocks carry silence (false) or the tone (true).
    void setSounding(bool sounding) { sounding_ = sounding; }

    static constexpr int rate = 48000;

private:
    SinePlayer() = default;
    static void writable(pa_stream* stream, std::size_t bytes, void* self);

    std::unique_ptr<PulseContext> pulse_;
    pa_stream* stream_ = nullptr;
    double step_ = 0;
    double phase_ = 0;
    float amplitude_ = 0;
    std::atomic<bool> sounding_{true};
};

} // namespace kestrova::test
