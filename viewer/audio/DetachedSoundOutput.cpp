#include "viewer/audio/DetachedSoundOutput.h"

#include "core/platform/Log.h"

#include <algorithm>

namespace kestrova {

DetachedSoundOutput::DetachedSoundOutput(std::unique_ptr<SoundOutput> output)
    : output_(std::move(output)), queue_(queueName) {}

DetachedSoundOutput::~DetachedSoundOutput() {
    const std::lock_guard hold(gate_->lock);
    ++gate_->generation;
    gate_->pull = nullptr;
}

bool DetachedSoundOutput::start(int rate, Pull pull) {
    std::uint64_t generation = 0;
    {
        const std::lock_guard hold(gate_->lock);
        generation = ++gate_->generation;
        gate_->pull = std::move(pull);
    }
    queue_.async([this, rate, generation] {
        {
            const std::lock_guard hold(gate_->lock);
            if (gate_->generation != generation) {
                return; // stopped or started again before this start's turn
            }
        }
        // The real-time thread takes the gate's lock only for the pull, which is itself short; a stop
        // waits at most for the pull under way.
        const bool started = output_->start(rate, [gate = gate_, generation](std::size_t frames, float* out) {
            const std::lock_guard hold(gate->lock);
            if (gate->generation == generation && gate->pull) {
                gate->pull(frames, out);
            } else if (out != nullptr) {
                std::fill_n(out, frames * 2, 0.0F);
            }
        });
        if (!started) {
            Log::line("Audio: the sound output didn\u2019t start; no sound from the host");
        }
    });
    return true;
}

void DetachedSoundOutput::stop() {
    {
        const std::lock_guard hold(gate_->lock);
        ++gate_->generation;
        gate_->pull = nullptr;
    }
    queue_.async([this] { output_->stop(); });
}

} // namespace kestrova
