#include "os/audio/PulseSoundOutput.h"

#include <algorithm>
#include <pulse/channelmap.h>
#include <pulse/sample.h>
#include <thread>
#include <utility>

namespace kestrova {

namespace {

constexpr std::size_t bytesPerFrame = 2 * sizeof(float);

// Short enough that the player's own 40 ms target is most of the delay, long enough for a scheduler hiccup.
constexpr pa_usec_t targetLatency = 20000;

constexpr auto pollStep = std::chrono::milliseconds(5);

} // namespace

PulseSoundOutput::PulseSoundOutput(std::string clientName, std::string server)
    : clientName_(std::move(clientName)), server_(std::move(server)) {}

PulseSoundOutput::~PulseSoundOutput() {
    stop();
}

bool PulseSoundOutput::start(int rate, Pull pull) {
    stop();
    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_FLOAT32LE;
    sampleFormat.rate = rate > 0 ? static_cast<std::uint32_t>(rate) : 0;
    sampleFormat.channels = 2;
    if (pa_sample_spec_valid(&sampleFormat) == 0) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    if (pulse_ == nullptr || !pulse_->isReady()) {
        pulse_.reset();
        pulse_ = PulseContext::connect(clientName_, server_, startLimit);
        if (pulse_ == nullptr) {
            return false;
        }
    }

    const PulseContext::Lock lock(*pulse_);
    pa_channel_map map{};
    pa_channel_map_init_stereo(&map);
    stream_ = pa_stream_new(pulse_->context(), "Sound from the host", &sampleFormat, &map);
    if (stream_ == nullptr) {
        return false;
    }
    pull_ = std::move(pull);
    pa_stream_set_state_callback(stream_, &PulseSoundOutput::stateChanged, this);
    pa_stream_set_write_callback(stream_, &PulseSoundOutput::writable, this);
    // Left at its defaults the server keeps about two seconds queued; the player keeps its own small target,
    // so the stream asks for only a little more than one callback's worth. Without a pre-buffer a refill that
    // comes late costs a moment of silence, as on a sound card, instead of pausing the stream: a pause
    // would add the time it lasted to the delay for good, since the player only evens out slow drift.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(targetLatency, &sampleFormat));
    attributes.prebuf = 0;
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    if (pa_stream_connect_playback(stream_, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY, nullptr,
                                   nullptr) < 0) {
        closeStream();
        return false;
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!PA_STREAM_IS_GOOD(state) || now >= deadline) {
            closeStream();
            return false;
        }
        // pa_threaded_mainloop_wait has no time limit, and a server that has stopped answering would keep
        // it waiting for good: short sleeps outside the lock instead.
        pa_threaded_mainloop_unlock(pulse_->loop());
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, pollStep));
        pa_threaded_mainloop_lock(pulse_->loop());
    }
}

void PulseSoundOutput::stop() {
    if (pulse_ == nullptr) {
        return;
    }
    const PulseContext::Lock lock(*pulse_);
    closeStream();
}

void PulseSoundOutput::closeStream() {
    if (stream_ == nullptr) {
        return;
    }
    // Callbacks run under the event thread's lock, which the caller holds: once they are cleared, no pull
    // is under way and none follows.
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    pull_ = nullptr;
}

void PulseSoundOutput::writable(pa_stream* stream, std::size_t bytes, void* self) {
    auto* output = static_cast<PulseSoundOutput*>(self);
    // The frames go straight into the server's own memory block: nothing is allocated or copied here.
    while (bytes >= bytesPerFrame) {
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr) {
            return;
        }
        const std::size_t frames = std::min(size, bytes) / bytesPerFrame;
        if (frames == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        output->pull_(frames, static_cast<float*>(data));
        if (pa_stream_write(stream, data, frames * bytesPerFrame, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            return;
        }
        bytes -= frames * bytesPerFrame;
    }
}

void PulseSoundOutput::stateChanged(pa_stream*, void* self) {
    static_cast<PulseSoundOutput*>(self)->pulse_->signal();
}

} // namespace kestrova
