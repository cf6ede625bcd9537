#pragma once

#include "os/dispatch/Queue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace kestrova {

// One block of what the system plays: 32-bit floats in the machine's byte order. Alone in a list, its
// samples are interleaved over `channels`; in a list of several, each block holds one channel.
struct TapBuffer {
    int channels = 0;
    std::size_t byteSize = 0;
    // Null when the block carries no data.
    const void* data = nullptr;
};

// The format in which the tap hands its blocks over.
struct TapFormat {
    double sampleRate = 0;
    int channels = 0;
    int bitsPerChannel = 0;
    bool isFloat = false;
    // The platform's own number for the sample format, for the log.
    std::uint32_t flags = 0;
};

// What a started tap reads, and from which output.
struct TapStarted {
    TapFormat format;
    // The output whose sound the tap carries (for the log).
    std::string outputName;
};

// The system's whole sound output, read while it is played. While the tap runs, the user's own output
// falls silent: the sound goes to the tap instead. Called on one control queue, except where said.
class SystemSoundTap {
public:
    using Delivery = std::function<void(std::span<const TapBuffer> buffers)>;

    virtual ~SystemSoundTap() = default;

    // Whether a sound server answers now; never starts one, and waits only a short limit. Any thread, also
    // while the tap runs.
    virtual bool serverReachable() = 0;

    // Starts reading. `deliver` runs on `ioQueue` once per block read, until stop() returns; the
    // blocks are valid only during the call. A failing step throws ProtocolError with the step's name
    // and the platform's error number ("<step> failed with <n>"); the caller then calls stop(), which
    // removes whatever was made.
    virtual TapStarted start(Queue& ioQueue, Delivery deliver) = 0;

    // The rate at which blocks arrive now; nothing when it cannot be read.
    virtual std::optional<double> rate() = 0;

    // Stops reading and gives the user's output its sound back; harmless when nothing runs. No delivery
    // begins after it returns.
    virtual void stop() = 0;

    // Gives back what an earlier run that never stopped its tap (it was killed or crashed) left on the
    // system: the user's output as the default, and none of our sinks. Once at launch, before start();
    // waits only a bounded time for the sound server.
    virtual void restoreEarlierRun() = 0;

    // Plain lines worth logging (what was put back, a state that could not be kept); on the calling
    // thread.
    std::function<void(const std::string& line)> onNotice;
};

} // namespace kestrova
