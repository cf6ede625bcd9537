#pragma once

#include <cstddef>
#include <functional>

namespace kestrova {

// The computer's sound output, pulled from: once started, the output asks for interleaved stereo float
// frames on a real-time thread of its own whenever it has room for them.
class SoundOutput {
public:
    // Fills `frames` stereo frames (left, right) at `out`. Runs on the output's thread; it must not block
    // for long or allocate.
    using Pull = std::function<void(std::size_t frames, float* out)>;

    virtual ~SoundOutput() = default;

    // Starts playing at `rate` frames a second, pulling from `pull` until `stop()`. False when no output
    // could be opened (no sound server, a refused format); nothing is pulled then.
    virtual bool start(int rate, Pull pull) = 0;

    // Stops pulling: once it returns, `pull` is not called again. Does nothing when not started.
    virtual void stop() = 0;
};

} // namespace kestrova
