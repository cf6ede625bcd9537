/*
 * Turns the sound taken from the system tap into viewer messages, with control work on one queue
 * and sound blocks on another. A start asks the tap for blocks, announces the rate and sets a
 * repeating monitor going; the blocks then flow from the I/O queue through conversion to the
 * message callback. The monitor compares the time of the last block with the start time, remakes a
 * silent tap, and reports rate or volume only when they change. Control work may wait on the I/O
 * queue, so nothing on the I/O queue may wait on control.
 */
#include "host/capture/SystemAudio.h"

#include "core/messages/AudioFormat.h"
#include "core/messages/ProtocolError.h"
#include "core/platform/Log.h"
#include "host/HostTexts.h"
#include "host/capture/AudioConversion.h"
#include "os/dispatch/SerialQueue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

namespace kestrova {

namespace {

// Rates outside this range are no sample rate at all; the wire field and the viewer take far less.
constexpr double highestRate = 1000000;

// Not-a-number fails both comparisons and is refused along with zero and negatives; the upper
// bound also keeps the later conversions to int in range.
bool plausibleRate(double rate) {
    return rate > 0 && rate <= highestRate;
}

bool differs(const AudioVolume& a, const AudioVolume& b) {
    return !(a.gain == b.gain) || a.muted != b.muted;
}

} // namespace

struct SystemAudio::OwnQueues {
    // The control queue waits on the I/O queue, never the other way, so it goes first.
    SerialQueue io{"vessa.host.audio.io"};
    // Members are destroyed in reverse order of declaration, so standing last is what makes this
    // queue go first.
    SerialQueue control{"vessa.host.audio"};
};

std::unique_ptr<SystemAudio> SystemAudio::make(std::shared_ptr<SystemSoundTap> tap, const Clock& clock) {
    auto own = std::make_unique<OwnQueues>();
    // These references stay valid after the move below, which hands over the pointer and leaves
    // the queues where they are.
    Queue& queue = own->control;
    Queue& ioQueue = own->io;
    return std::unique_ptr<SystemAudio>(
        new SystemAudio(std::move(tap), std::move(own), queue, ioQueue, clock));
}

std::unique_ptr<SystemAudio> SystemAudio::make(std::shared_ptr<SystemSoundTap> tap, Queue& queue,
                                               Queue& ioQueue, const Clock& clock) {
    return std::unique_ptr<SystemAudio>(new SystemAudio(std::move(tap), nullptr, queue, ioQueue, clock));
}

SystemAudio::SystemAudio(std::shared_ptr<SystemSoundTap> tap, std::unique_ptr<OwnQueues> own, Queue& queue,
                         Queue& ioQueue, const Clock& clock)
    : tap_(std::move(tap)), own_(std::move(own)), queue_(queue), ioQueue_(ioQueue), clock_(clock) {
    // Stays in the constructor body, where every member is initialised, because the queued
    // question may run before the constructor returns.
    probe();
}

// The tap is stopped first, while the control queue still works. Dropping the token then turns
// blocks that are still queued into no-ops.
SystemAudio::~SystemAudio() {
    queue_.sync([this] { stopOnQueue(); });
    alive_.reset();
    // Joins the queues' threads: nothing of this object runs once they are gone.
    own_.reset();
}

void SystemAudio::probe() {
    // Raised before the work is queued, so that repeated availability calls don't pile up further
    // questions.
    probing_ = true;
    std::weak_ptr<bool> alive = alive_;
    // Off the control queue, so that stop() never waits behind the question.
    ioQueue_.async([this, alive] {
        if (alive.expired()) {
            return;
        }
        // The answer is stored before the flag falls, so whoever sees the flag down also finds the
        // new answer.
        availability_ = tap_->serverReachable() ? Availability::yes : Availability::no;
        probing_ = false;
    });
}

bool SystemAudio::systemAudioAvailable() {
    // The caller gets the answer as it stood on entry: after a "no" this call still returns false,
    // even if the new question is answered at once.
    const Availability known = availability_;
    if (known == Availability::no && !probing_) {
        probe();
    }
    return known != Availability::no;
}

std::optional<AudioVolume> SystemAudio::currentVolume() const {
    return AudioVolume{1, false};
}

void SystemAudio::restoreEarlierRun() {
    std::weak_ptr<bool> alive = alive_;
    queue_.async([this, alive] {
        if (!alive.expired()) {
            tap_->restoreEarlierRun();
        }
    });
}

void SystemAudio::start() {
    std::weak_ptr<bool> alive = alive_;
    queue_.async([this, alive] {
        if (alive.expired()) {
            return;
        }
        // A start from outside begins again with the short limit. The silence restart calls
        // startOnQueue() directly and so keeps its lengthened one.
        silenceLimit_ = silenceLimit;
        startOnQueue();
    });
}

void SystemAudio::stop() {
    queue_.sync([this] { stopOnQueue(); });
}

bool SystemAudio::stopWithin(double limit) {
    // On the control queue itself the block below could not run until this function returned, so
    // the wait would use up its whole limit.
    if (queue_.isCurrent()) {
        stopOnQueue();
        return true;
    }
    struct Wait {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
    };
    // Shared with the queued block, which may run after the caller has timed out and left this
    // function.
    const auto wait = std::make_shared<Wait>();
    queue_.async([this, alive = std::weak_ptr<bool>(alive_), wait] {
        if (alive.lock()) {
            stopOnQueue();
        }
        // Reported even when the object is already gone, so a waiting caller isn't held until its
        // limit.
        const std::lock_guard guard(wait->lock);
        wait->done = true;
        wait->changed.notify_all();
    });
    std::unique_lock held(wait->lock);
    // The predicate covers a stop that finished before the wait began, as well as spurious
    // wake-ups.
    return wait->changed.wait_for(held, std::chrono::duration<double>(limit), [&] { return wait->done; });
}

void SystemAudio::send(const std::vector<std::uint8_t>& message) const {
    if (onMessage) {
        onMessage(message);
    }
}

void SystemAudio::startOnQueue() {
    if (isRunning_) {
        return;
    }
    if (availability_ == Availability::unknown) {
        ioQueue_.sync([] {}); // the first question is still on its way
    }
    // Having no sound server is a quiet outcome: onError is kept for a tap that was tried and
    // failed.
    if (availability_ != Availability::yes) {
        return;
    }
    try {
        createTap();
    } catch (const ProtocolError& error) {
        // The tap may already be running when its format is refused, so the failure path has to
        // stop it too.
        stopOnQueue();
        if (onError) {
            onError(std::string("Couldn't capture system audio (") + error.what() + "). " +
                    HostTexts::systemAudioHint);
        }
        return;
    }
    isRunning_ = true;
    announcedRate_ = streamRate();
    Log::line("System audio: streaming " + std::to_string(announcedRate_) + " Hz to the viewer (tap " +
              std::to_string(static_cast<long long>(format_.sampleRate)) + " Hz " +
              std::to_string(format_.channels) + " ch, flags " + std::to_string(format_.flags) +
              ", output device " + Log::peerText(outputName_) + ")");
    send(AudioFormat{static_cast<std::uint32_t>(announcedRate_), channels}.message());
    // Forgetting the last volume makes the next monitor tick send it again for this start.
    lastVolume_.reset();
    startedAt_ = clock_.now();
    startVolumeMonitor();
}

void SystemAudio::createTap() {
    std::weak_ptr<bool> alive = alive_;
    // Set before the call, so that stopOnQueue() also cleans up after a start that throws halfway.
    tapMade_ = true;
    TapStarted started = tap_->start(ioQueue_, [this, alive](std::span<const TapBuffer> buffers) {
        if (!alive.expired()) {
            deliver(buffers);
        }
    });
    const TapFormat& format = started.format;
    if (!format.isFloat || format.bitsPerChannel != 32 || format.channels == 0 ||
        !plausibleRate(format.sampleRate)) {
        throw ProtocolError("unexpected tap format");
    }
    format_ = format;
    outputName_ = std::move(started.outputName);
}

// Can be called in any state, since each part is undone only if it was done. The tap and the
// running flag are tracked apart because a failed start leaves the first without the second.
void SystemAudio::stopOnQueue() {
    volumeTimer_.cancel();
    volumeTimer_ = {};
    if (tapMade_) {
        tap_->stop();
        tapMade_ = false;
    }
    if (isRunning_) {
        isRunning_ = false;
        Log::line("System audio: stopped");
    }
}

// Prefers the tap's present rate, rounded to the nearest whole number (44099.6 gives 44100), and
// falls back to the rate in the format the tap started with.
int SystemAudio::streamRate() {
    const std::optional<double> rate = tap_->rate();
    if (!rate || !plausibleRate(*rate)) {
        return static_cast<int>(format_.sampleRate);
    }
    return static_cast<int>(std::lround(*rate));
}

void SystemAudio::deliver(std::span<const TapBuffer> buffers) {
    const double now = clock_.now();
    buffersDelivered_ += 1;
    // Noted before conversion, so a block that yields no message still counts as a sign of life
    // for restartIfSilent().
    lastDelivery_ = now;
    if (now - lastReport_ >= reportInterval) {
        const long long seconds = lastReport_ == 0 ? 0 : static_cast<long long>(now - lastReport_);
        Log::line("System audio: " + std::to_string(buffersDelivered_) + " buffers in the last " +
                  std::to_string(seconds) + " s, layout [" + AudioConversion::layout(buffers) + "]");
        buffersDelivered_ = 0;
        lastReport_ = now;
    }
    const std::vector<std::uint8_t> message = AudioConversion::audioMessage(buffers);
    if (!message.empty()) {
        send(message);
    }
}

void SystemAudio::startVolumeMonitor() {
    volumeTimer_.cancel();
    std::weak_ptr<bool> alive = alive_;
    volumeTimer_ = queue_.repeating(0, monitorInterval, [this, alive] {
        if (!alive.expired()) {
            monitorTick();
        }
    });
}

void SystemAudio::monitorTick() {
    // Comes first so that the steps below see the new tap. A successful restart also clears the
    // last volume, which is then sent in this same tick.
    restartIfSilent();
    followRateChanges();
    const std::optional<AudioVolume> volume = currentVolume();
    if (volume && (!lastVolume_ || differs(*lastVolume_, *volume))) {
        lastVolume_ = volume;
        send(volume->message());
    }
}

void SystemAudio::restartIfSilent() {
    const double now = clock_.now();
    // Compares with the shortest limit, which spares the hop to the I/O queue during the first
    // seconds after a start.
    if (!isRunning_ || !(now - startedAt_ > silenceLimit)) {
        return;
    }
    double last = 0;
    ioQueue_.sync([this, &last] { last = lastDelivery_; });
    if (last > startedAt_) {
        silenceLimit_ = silenceLimit; // the tap works again
    }
    // Both the start and the last block must be longer ago than the limit. With no blocks at all,
    // the waits grow as 3, 6, 12, 24, 48 and then 60 seconds.
    if (!(now - startedAt_ > silenceLimit_ && now - last > silenceLimit_)) {
        return;
    }
    Log::line("System audio: no buffers from the tap, recreating it");
    // Each restart moves the user's streams twice; one that brought nothing waits longer for the next.
    silenceLimit_ = std::min(silenceLimit_ * 2, longestSilenceLimit);
    // Must precede the start, which returns at once while the running flag is set.
    stopOnQueue();
    startOnQueue();
}

void SystemAudio::followRateChanges() {
    if (!isRunning_) {
        return;
    }
    // Whole numbers are compared, so a drift from 48000 to 48000.2 announces nothing.
    const int rate = streamRate();
    if (rate == announcedRate_) {
        return;
    }
    Log::line("System audio: output device now runs at " + std::to_string(rate) + " Hz (was " +
              std::to_string(announcedRate_) + " Hz)");
    announcedRate_ = rate;
    send(AudioFormat{static_cast<std::uint32_t>(rate), channels}.message());
}

} // namespace kestrova
