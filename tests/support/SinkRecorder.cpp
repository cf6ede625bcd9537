/*
 * Records a sink by opening a stream on its monitor source and gathering the samples in one
 * growing vector. PulseAudio's event thread fills it in readable(), while other threads copy it or
 * wait for it to grow. Two locks are at work: the connection's guards the stream, and lock_ guards
 * the samples.
 */
#include "tests/support/SinkRecorder.h"

#include <pulse/sample.h>

namespace kestrova::test {

namespace {

// In microseconds: 5 ms is 240 frames, or 1920 bytes of stereo float.
constexpr pa_usec_t fragmentLength = 5000;

} // namespace

std::unique_ptr<SinkRecorder> SinkRecorder::start(const std::string& server, const std::string& sink,
                                                  Fragment onFragment) {
    auto recorder = std::unique_ptr<SinkRecorder>(new SinkRecorder());
    // Set before the stream exists, because the event thread reads it without a lock.
    recorder->onFragment_ = std::move(onFragment);
    recorder->pulse_ = PulseContext::connect("kestrova test recorder", server, std::chrono::seconds(10));
    if (recorder->pulse_ == nullptr) {
        return nullptr;
    }
    if (!recorder->connect(sink)) {
        return nullptr;
    }
    // A null sink renders its first two seconds in one block, before anyone asked for a short latency;
    // until that block has played out, nothing new reaches the monitor and a new stream waits behind it.
    if (!recorder->waitForFrames(1, std::chrono::seconds(10))) {
        return nullptr;
    }
    return recorder;
}

// The connection's lock ends with this method. start() can then wait for frames, which arrive only
// if the event thread is free to run. After a failure stream_ may stay set, and the destructor
// cleans it up.
bool SinkRecorder::connect(const std::string& sink) {
    const PulseContext::Lock lock(*pulse_);
    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_FLOAT32LE;
    sampleFormat.rate = 48000;
    sampleFormat.channels = 2;
    stream_ = pa_stream_new(pulse_->context(), "monitor", &sampleFormat, nullptr);
    if (stream_ == nullptr) {
        return false;
    }
    pa_stream_set_state_callback(stream_, &SinkRecorder::stateChanged, this);
    pa_stream_set_read_callback(stream_, &SinkRecorder::readable, this);
    // Left at the default, the server hands over about two seconds at a time.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragmentLength, &sampleFormat));
    const std::string monitor = sink + ".monitor";
    if (pa_stream_connect_record(stream_, monitor.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
        return false;
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) {
            return true;
        }
        if (!PA_STREAM_IS_GOOD(state)) {
            return false;
        }
        pa_threaded_mainloop_wait(pulse_->loop());
    }
}

SinkRecorder::~SinkRecorder() {
    if (pulse_ == nullptr || stream_ == nullptr) {
        return;
    }
    // Keeps the event thread out while the callbacks are removed and the stream is let go.
    const PulseContext::Lock lock(*pulse_);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
}

// Copies the whole recording under the lock, so the caller's snapshot stays as it is while
// recording goes on.
std::vector<float> SinkRecorder::samples() const {
    const std::lock_guard guard(lock_);
    return samples_;
}

bool SinkRecorder::waitForFrames(std::size_t frames, std::chrono::milliseconds limit) const {
    std::unique_lock guard(lock_);
    // Two samples make a frame: waiting for 240 frames needs 480 values. The count runs from the
    // start of the recording, not from this call.
    return arrived_.wait_for(guard, limit, [&] { return samples_.size() >= frames * 2; });
}

void SinkRecorder::readable(pa_stream* stream, std::size_t, void* self) {
    auto* recorder = static_cast<SinkRecorder*>(self);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
        // Zero bytes means there is nothing to take, and PulseAudio does not want an empty peek
        // dropped.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
            return;
        }
        const std::size_t frames = bytes / (2 * sizeof(float));
        if (data == nullptr) {
            // A hole in the recording: keep the timeline with silence.
            const std::lock_guard guard(recorder->lock_);
            recorder->samples_.insert(recorder->samples_.end(), frames * 2, 0.0F);
        } else {
            const auto* samples = static_cast<const float*>(data);
            // Called without lock_, so the callback may itself call samples(), though this
            // fragment is not in there yet. Holes are not reported to it.
            if (recorder->onFragment_) {
                recorder->onFragment_(samples, frames);
            }
            const std::lock_guard guard(recorder->lock_);
            recorder->samples_.insert(recorder->samples_.end(), samples, samples + frames * 2);
        }
        // Needed for holes too, or the next peek would return the same fragment. The data pointer
        // is invalid afterwards, so the copy comes first.
        pa_stream_drop(stream);
        recorder->arrived_.notify_all();
    }
}

// Wakes the wait in connect(), which then looks at the new state itself.
void SinkRecorder::stateChanged(pa_stream*, void* self) {
    static_cast<SinkRecorder*>(self)->pulse_->signal();
}

} // namespace kestrova::test
