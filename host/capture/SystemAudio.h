#pragma once

#include "core/messages/AudioVolume.h"
#include "os/audio/SystemSoundTap.h"
#include "os/dispatch/Cancellable.h"
#include "os/dispatch/Clock.h"
#include "os/dispatch/Queue.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrova {

// Plays the host's whole sound output on the viewer: reads it through the system sound tap and turns
// every block into one audio message of interleaved 16-bit stereo, announces the rate (audioFormat) and
// the volume (audioVolume), follows rate changes, makes the tap again when it falls silent, and logs
// what it does.
//
// Control (start, stop, the 50 ms monitor) runs on `queue`, the tap's blocks on `ioQueue`. A single
// owner; work still queued when it goes does nothing.
class SystemAudio {
public:
    // A complete audioFormat, audio or audioVolume message; on `ioQueue` for audio, on `queue` for the
    // other two.
    std::function<void(const std::vector<std::uint8_t>& message)> onMessage;
    // The tap could not be made, with the text for the user; on `queue`.
    std::function<void(const std::string& text)> onError;

    static constexpr double monitorInterval = 0.05;
    static constexpr double reportInterval = 5;
    // Seconds without a block before the tap counts as silent; doubled on every restart that brought
    // no block, up to the longest, and back to the first at the first block after a restart.
    static constexpr double silenceLimit = 3;
    static constexpr double longestSilenceLimit = 60;
    static constexpr int channels = 2;

    // With queues of its own, "vessa.host.audio" and "vessa.host.audio.io". The clock outlives it.
    static std::unique_ptr<SystemAudio> make(std::shared_ptr<SystemSoundTap> tap, const Clock& clock);
    // On the given queues (tests); they and the clock outlive it.
    static std::unique_ptr<SystemAudio> make(std::shared_ptr<SystemSoundTap> tap, Queue& queue,
                                             Queue& ioQueue, const Clock& clock);
    // Stops the tap and waits for it; not to be called on either queue.
    ~SystemAudio();
    SystemAudio(const SystemAudio&) = delete;
    SystemAudio& operator=(const SystemAudio&) = delete;

    // On `queue`, ahead of any start: gives back what an earlier run's tap left on the system.
    void restoreEarlierRun();
    // Starts the tap on `queue`, unless it runs already or no sound server is there.
    void start();
    // Stops the tap and waits until it is gone; no message follows once this returns. The owner then
    // announces that no audio follows.
    void stop();
    // The same, waiting at most `limit` seconds for the control queue (a hung sound server must not
    // hold up the caller's queue for ever); returns whether the tap is gone. After a late return the
    // stop still happens, and the caller drops whatever the tap still sends.
    bool stopWithin(double limit);

    // Whether a sound server answers. Never waits: the answer was asked for in the background when the
    // object was made, and while it is not known yet this says yes (start() itself waits for it). A "no"
    // is asked again in the background, for the next call.
    bool systemAudioAvailable();

    // The volume the viewer applies on top of the samples: always full and not muted, because the tap
    // already carries the user's volume and mute.
    std::optional<AudioVolume> currentVolume() const;

    // Read on `queue` (tests read them between steps of their manual queues).
    bool isRunning() const { return isRunning_; }
    int announcedRate() const { return announcedRate_; }
    double currentSilenceLimit() const { return silenceLimit_; }

private:
    struct OwnQueues;
    enum class Availability { unknown, yes, no };

    SystemAudio(std::shared_ptr<SystemSoundTap> tap, std::unique_ptr<OwnQueues> own, Queue& queue,
                Queue& ioQueue, const Clock& clock);

    void probe();
    void startOnQueue();
    void stopOnQueue();
    void createTap();
    int streamRate();
    void deliver(std::span<const TapBuffer> buffers);
    void startVolumeMonitor();
    void monitorTick();
    void restartIfSilent();
    void followRateChanges();
    void send(const std::vector<std::uint8_t>& message) const;

    const std::shared_ptr<SystemSoundTap> tap_;
    // Set for the program's own queues, which go with the object.
    std::unique_ptr<OwnQueues> own_;
    Queue& queue_;
    Queue& ioQueue_;
    const Clock& clock_;
    // Queued work holds this weakly and does nothing once it is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    // Any thread.
    std::atomic<Availability> availability_{Availability::unknown};
    std::atomic<bool> probing_{false};

    // `queue` only.
    bool tapMade_ = false; // the tap was asked to start and has not been stopped since
    TapFormat format_;
    int announcedRate_ = 0;
    std::string outputName_;
    Cancellable volumeTimer_;
    std::optional<AudioVolume> lastVolume_;
    bool isRunning_ = false;
    double startedAt_ = 0;
    double silenceLimit_ = silenceLimit;

    // `ioQueue` only (the monitor reads `lastDelivery_` with a synchronous hop).
    int buffersDelivered_ = 0;
    double lastReport_ = 0; // 0: no report yet
    double lastDelivery_ = 0;
};

} // namespace kestrova
