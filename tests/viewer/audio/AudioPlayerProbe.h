/*
 * Copies the player's private state out for tests, each reader taking the player's own lock for
 * the length of one copy. Two readings in a row are separate moments: they agree with each other
 * only while no other thread enqueues or renders in between.
 */
#pragma once

#include "viewer/audio/AudioPlayer.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace kestrova::test {

// Reads the player's ring and positions, which its interface keeps to itself.
class AudioPlayerProbe {
public:
    explicit AudioPlayerProbe(const AudioPlayer& player) : player_(player) {}

    // Returns a copy, so that the caller can compare samples after the lock is released.
    std::vector<float> ring() const {
        const std::lock_guard guard(player_.lock_);
        return player_.ring_;
    }
    std::int64_t capacity() const {
        const std::lock_guard guard(player_.lock_);
        return player_.capacity_;
    }
    double targetFrames() const {
        const std::lock_guard guard(player_.lock_);
        return player_.targetFrames_;
    }
    std::int64_t writeFrame() const {
        const std::lock_guard guard(player_.lock_);
        return player_.writeFrame_;
    }
    double readFrame() const {
        const std::lock_guard guard(player_.lock_);
        return player_.readFrame_;
    }
    bool playing() const {
        const std::lock_guard guard(player_.lock_);
        return player_.playing_;
    }

private:
    // Not owned: the player must outlive its probe.
    const AudioPlayer& player_;
};

} // namespace kestrova::test
