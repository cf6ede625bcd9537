/*
 * Plays a sine through a PulseAudio stream that asks for data whenever it has room. start()
 * connects, sets up the stream and waits for it to become ready; from then on writable() runs on
 * the connection's event thread and computes each block from the running phase. The caller's
 * thread only switches the atomic sounding flag.
 */
#include "tests/support/SinePlayer.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

namespace kestrova::test {

std::unique_ptr<SinePlayer> SinePlayer::start(const std::string& server, double frequency, float amplitude,
                                              std::chrono::microseconds target, std::string* error) {
    auto player = std::unique_ptr<SinePlayer>(new SinePlayer());
    player->pulse_ = PulseContext::connect("kestrova test tone", server, std::chrono::seconds(10), error);
    if (!player->pulse_) {
        return nullptr;
    }
    // Radians per frame: 480 Hz gives about 0.0628, so a period takes 100 frames.
    player->step_ = 2 * std::numbers::pi * frequency / rate;
    player->amplitude_ = amplitude;
    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, rate, 2};
    // Held until start() returns, so no callback runs on a half-built player; only the wait below
    // gives it up while it sleeps. On failure it is released before the player's destructor takes
    // it again.
    PulseContext::Lock lock(*player->pulse_);
    player->stream_ = pa_stream_new(player->pulse_->context(), "tone", &sampleFormat, nullptr);
    if (player->stream_ == nullptr) {
        if (error != nullptr) {
            *error = "pa_stream_new failed with " + player->pulse_->lastErrorText();
        }
        return nullptr;
    }
    pa_stream_set_write_callback(player->stream_, &SinePlayer::writable, player.get());
    pa_stream_set_state_callback(
        player->stream_, [](pa_stream*, void* self) { static_cast<SinePlayer*>(self)->pulse_->signal(); },
        player.get());
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    // At 8 bytes a frame, 20 ms is 960 frames or 7680 bytes. The fields set to -1 leave the choice
    // to the server.
    attributes.tlength =
        static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(target.count()), &sampleFormat));
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    if (pa_stream_connect_playback(player->stream_, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY, nullptr,
                                   nullptr) < 0) {
        if (error != nullptr) {
            *error = "pa_stream_connect_playback failed with " + player->pulse_->lastErrorText();
        }
        return nullptr;
    }
    // The state is checked under the lock before each wait, so a change cannot slip in between
    // unnoticed.
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(player->stream_);
        if (state == PA_STREAM_READY) {
            return player;
        }
        if (!PA_STREAM_IS_GOOD(state)) {
            if (error != nullptr) {
                *error = "the tone's stream failed with " + player->pulse_->lastErrorText();
            }
            return nullptr;
        }
        pa_threaded_mainloop_wait(player->pulse_->loop());
    }
}

SinePlayer::~SinePlayer() {
    if (stream_ != nullptr) {
        PulseContext::Lock lock(*pulse_);
        // Callbacks go first, since disconnecting changes the state and would otherwise call into
        // a player being destroyed.
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
}

void SinePlayer::writable(pa_stream* stream, std::size_t bytes, void* self) {
    auto* player = static_cast<SinePlayer*>(self);
    const std::size_t frames = bytes / (2 * sizeof(float));
    std::vector<float> samples(frames * 2);
    // Read once, so a block is wholly tone or wholly silence.
    const bool sounding = player->sounding_;
    for (std::size_t i = 0; i < frames; ++i) {
        const float value =
            sounding ? player->amplitude_ * static_cast<float>(std::sin(player->phase_)) : 0.0f;
        samples[2 * i] = value;
        samples[2 * i + 1] = value;
        // The phase also advances through silence, so the tone resumes where it would have been;
        // wrapping at a full turn keeps it small and precise.
        player->phase_ = std::fmod(player->phase_ + player->step_, 2 * std::numbers::pi);
    }
    pa_stream_write(stream, samples.data(), samples.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
}

} // namespace kestrova::test
