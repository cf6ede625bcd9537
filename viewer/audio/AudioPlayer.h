#pragma once

#include "core/messages/AudioFormat.h"
#include "os/audio/SoundOutput.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace kestrova {

namespace test {
class AudioPlayerProbe;
}

// Plays the host's sound. Samples arrive in blocks on the session client's queue and go into a float
// ring of two seconds; the sound output pulls from it on its own real-time thread. Playback keeps about
// 40 ms buffered: it starts once that much is there, drops a backlog of more than a second at once and
// evens out smaller drift by playing up to 0.5 % faster or slower. Volume changes are ramped per frame.
class AudioPlayer final {
public:
    // What the statistics show.
    struct Status {
        double bufferedMilliseconds = 0;
        int underruns = 0;
    };

    // `output` may be null: the player then takes samples and plays nothing.
    explicit AudioPlayer(std::unique_ptr<SoundOutput> output);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // (Re)starts playback for `format`; no channels (or no rate) means no sound, and the player idles.
    // When the output cannot start, samples are still taken and nothing plays.
    void configure(const AudioFormat& format);

    // Appends interleaved little-endian signed 16-bit stereo frames; a trailing partial frame is ignored,
    // and so is everything while the player idles.
    void enqueue(std::span<const std::uint8_t> samples);

    // Stops the output and frees the ring.
    void stop();

    // Nothing while idle.
    std::optional<Status> status() const;

    // The gain the host asked for (0 when it is muted), reached by a ramp; kept across configurations.
    void setTargetGain(float gain);
    float targetGain() const;

    // Fills `frames` interleaved stereo frames at `out`: the output's pull, on its real-time thread. Holds
    // the lock only for the copy and allocates nothing.
    void render(std::size_t frames, float* out);

private:
    friend class test::AudioPlayerProbe;

    std::unique_ptr<SoundOutput> output_;
    bool outputRunning_ = false; // only on the client's queue, never under `lock_`

    // Guards every field below; also taken on the real-time thread, so it is held only for short copies
    // and never across a call into the output.
    mutable std::mutex lock_;
    std::vector<float> ring_; // `capacity_` frames of (left, right); empty while idle
    std::int64_t capacity_ = 0;
    std::int64_t writeFrame_ = 0; // every frame ever written; the next goes to writeFrame_ mod capacity_
    double readFrame_ = 0;        // fractional, in the same count
    bool playing_ = false;
    double targetFrames_ = 0;
    float gain_ = 0;
    float targetGain_ = 1;
    double sampleRate_ = 48000;
    int underruns_ = 0;
    double smoothedBuffered_ = 0;
};

} // namespace kestrova
