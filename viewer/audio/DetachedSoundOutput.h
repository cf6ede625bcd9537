#pragma once

#include "os/audio/SoundOutput.h"
#include "os/dispatch/SerialQueue.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace kestrova {

// A sound output whose starts and stops never hold up the caller: they run in order on a queue of their
// own, while the caller carries on at once. The player is configured on the session client's queue, which
// also answers pings and acknowledges frames; a sound server that hangs must cost the sound and nothing
// else. stop() still keeps the output's promise: once it returns the owner's pull is not called again,
// however long the real stop takes.
//
// start() answers true for every start it queues; a start that fails later is logged, and nothing plays.
class DetachedSoundOutput final : public SoundOutput {
public:
    static constexpr std::string_view queueName = "vessa.viewer.sound";

    explicit DetachedSoundOutput(std::unique_ptr<SoundOutput> output);
    // Waits for a start under way, which the output bounds itself; starts not yet begun are dropped.
    ~DetachedSoundOutput() override;
    DetachedSoundOutput(const DetachedSoundOutput&) = delete;
    DetachedSoundOutput& operator=(const DetachedSoundOutput&) = delete;

    bool start(int rate, Pull pull) override;
    void stop() override;

private:
    // Between the owner's pull and the output's thread: which start is in force. Held by the pulls the
    // output makes, which may outlive a stop on its way.
    struct Gate {
        std::mutex lock;
        std::uint64_t generation = 0;
        Pull pull;
    };

    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    std::unique_ptr<SoundOutput> output_;
    // Last, so that its thread has ended before the output goes.
    SerialQueue queue_;
};

} // namespace kestrova
