#include "viewer/audio/AudioPlayer.h"

#include "core/platform/Log.h"

#include <algorithm>
#include <string>

namespace kestrova {

namespace {

constexpr std::size_t bytesPerFrame = 4;
constexpr double targetSeconds = 0.04;
constexpr double smoothing = 0.05;
constexpr double maximumCorrection = 0.005;
constexpr float gainStep = 0.002F;

float sampleAt(const std::uint8_t* bytes) {
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
    return static_cast<float>(value) / 32768.0F;
}

} // namespace

AudioPlayer::AudioPlayer(std::unique_ptr<SoundOutput> output) : output_(std::move(output)) {}

AudioPlayer::~AudioPlayer() {
    stop();
}

void AudioPlayer::configure(const AudioFormat& format) {
    stop();
    // Without a rate there is no ring to size and no time to report, so that is no sound as well.
    if (format.channels <= 0 || format.sampleRate == 0) {
        return;
    }
    const auto rate = static_cast<double>(format.sampleRate);
    const auto capacity = static_cast<std::int64_t>(2 * rate);
    // Made before the lock is taken: the output's thread must never wait for an allocation. The ring
    // holds two channels whatever the host announced; its messages always carry stereo.
    std::vector<float> ring(static_cast<std::size_t>(capacity) * 2, 0.0F);
    {
        const std::lock_guard guard(lock_);
        ring_.swap(ring);
        capacity_ = capacity;
        writeFrame_ = 0;
        readFrame_ = 0;
        playing_ = false;
        targetFrames_ = targetSeconds * rate;
        sampleRate_ = rate;
        underruns_ = 0;
        smoothedBuffered_ = targetFrames_;
        gain_ = 0; // every stream fades in
    }
    if (output_ == nullptr) {
        return;
    }
    outputRunning_ = output_->start(static_cast<int>(format.sampleRate),
                                    [this](std::size_t frames, float* out) { render(frames, out); });
    if (outputRunning_) {
        Log::line("Audio: playing " + std::to_string(format.sampleRate) + " Hz from the host");
    }
}

void AudioPlayer::enqueue(std::span<const std::uint8_t> samples) {
    const auto frames = static_cast<std::int64_t>(samples.size() / bytesPerFrame);
    const std::lock_guard guard(lock_);
    if (ring_.empty() || capacity_ <= 0) {
        return;
    }
    // The frames of a block longer than the ring would be overwritten by its own later frames before
    // anyone could read them; converting only the last `capacity_` frames leaves the same ring and keeps
    // the lock short.
    const std::int64_t first = std::max<std::int64_t>(0, frames - capacity_);
    for (std::int64_t i = first; i < frames; ++i) {
        const auto slot = static_cast<std::size_t>((writeFrame_ + i) % capacity_) * 2;
        const std::uint8_t* frame = samples.data() + static_cast<std::size_t>(i) * bytesPerFrame;
        ring_[slot] = sampleAt(frame);
        ring_[slot + 1] = sampleAt(frame + 2);
    }
    writeFrame_ += frames;
    // More than a second behind: keep only the newest target's worth rather than growing the latency.
    if (static_cast<double>(writeFrame_) - readFrame_ > static_cast<double>(capacity_) * 0.5) {
        readFrame_ = static_cast<double>(writeFrame_) - targetFrames_;
    }
}

void AudioPlayer::stop() {
    if (outputRunning_) {
        output_->stop();
        outputRunning_ = false;
    }
    std::vector<float> freed; // released after the lock
    const std::lock_guard guard(lock_);
    freed.swap(ring_);
    capacity_ = 0;
}

std::optional<AudioPlayer::Status> AudioPlayer::status() const {
    const std::lock_guard guard(lock_);
    if (ring_.empty()) {
        return std::nullopt;
    }
    return Status{(static_cast<double>(writeFrame_) - readFrame_) / sampleRate_ * 1000, underruns_};
}

void AudioPlayer::setTargetGain(float gain) {
    const std::lock_guard guard(lock_);
    targetGain_ = gain;
}

float AudioPlayer::targetGain() const {
    const std::lock_guard guard(lock_);
    return targetGain_;
}

void AudioPlayer::render(std::size_t frames, float* out) {
    if (out == nullptr) {
        return;
    }
    const auto silenceFrom = [frames, out](std::size_t frame) {
        std::fill(out + frame * 2, out + frames * 2, 0.0F);
    };
    const std::lock_guard guard(lock_);
    if (ring_.empty() || capacity_ < 1) {
        silenceFrom(0);
        return;
    }
    const double buffered = static_cast<double>(writeFrame_) - readFrame_;
    if (!playing_ && buffered >= targetFrames_) {
        playing_ = true;
    }
    smoothedBuffered_ += (buffered - smoothedBuffered_) * smoothing;
    // More than the target plays slightly faster, less slightly slower, within half a percent.
    const double error = (smoothedBuffered_ - targetFrames_) / targetFrames_ * 0.01;
    const double rate =
        error <= -maximumCorrection ? 1 - maximumCorrection : 1 + std::min(error, maximumCorrection);
    if (frames == 0) {
        return;
    }
    if (!playing_) {
        silenceFrom(0);
        return;
    }
    const float* ring = ring_.data();
    for (std::size_t k = 0; k < frames; ++k) {
        // Interpolation reads two frames; with fewer, wait for the target again instead of playing scraps.
        if (static_cast<double>(writeFrame_) - readFrame_ < 2) {
            ++underruns_;
            playing_ = false;
            silenceFrom(k);
            return;
        }
        const auto whole = static_cast<std::int64_t>(readFrame_);
        const auto a = static_cast<std::size_t>(whole % capacity_) * 2;
        const auto b = static_cast<std::size_t>((whole + 1) % capacity_) * 2;
        const auto fraction = static_cast<float>(readFrame_ - static_cast<double>(whole));
        gain_ += (targetGain_ - gain_) * gainStep;
        out[k * 2] = (ring[a] + (ring[b] - ring[a]) * fraction) * gain_;
        out[k * 2 + 1] = (ring[a + 1] + (ring[b + 1] - ring[a + 1]) * fraction) * gain_;
        readFrame_ += rate;
    }
}

} // namespace kestrova
