#pragma once

#include "os/audio/PulseContext.h"
#include "os/audio/SoundOutput.h"

#include <chrono>
#include <memory>
#include <pulse/stream.h>
#include <string>

namespace kestrova {

// The sound server's default output: one playback stream of float stereo at the rate it is started with,
// kept about 20 ms ahead, whose write callback pulls from the owner on the server connection's event thread.
// start() waits for the server, but never longer than startLimit.
class PulseSoundOutput final : public SoundOutput {
public:
    // `clientName` is what the server's mixer shows; `server` empty means the session's sound server.
    explicit PulseSoundOutput(std::string clientName, std::string server = {});
    ~PulseSoundOutput() override;
    PulseSoundOutput(const PulseSoundOutput&) = delete;
    PulseSoundOutput& operator=(const PulseSoundOutput&) = delete;

    bool start(int rate, Pull pull) override;
    void stop() override;

    // How long a start waits for the sound server, the connection and the stream together: a server
    // that hangs costs this much once, and then the start gives up.
    static constexpr std::chrono::milliseconds startLimit{1000};

private:
    static void writable(pa_stream* stream, std::size_t bytes, void* self);
    static void stateChanged(pa_stream* stream, void* self);
    void closeStream(); // with the event thread's lock held

    std::string clientName_;
    std::string server_;
    std::unique_ptr<PulseContext> pulse_; // kept across starts while the server is up
    pa_stream* stream_ = nullptr;         // guarded by the event thread's lock
    Pull pull_;                           // likewise
};

} // namespace kestrova
