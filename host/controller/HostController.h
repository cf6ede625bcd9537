#pragma once

#include "core/pairing/PairingStore.h"
#include "host/capture/ColourProfile.h"
#include "host/capture/CursorTracker.h"
#include "host/capture/FramePacker.h"
#include "host/capture/ScreenCapture.h"
#include "host/capture/SystemAudio.h"
#include "host/controller/ControllerSettings.h"
#include "host/controller/DisplayManager.h"
#include "host/controller/PipelineDisplaySession.h"
#include "host/session/FrameEncoder.h"
#include "host/session/HostStatus.h"
#include "host/session/StreamPipeline.h"
#include "host/session/VessaServer.h"
#include "host/session/ViewerUpdate.h"
#include "os/capture/CaptureBackend.h"
#include "os/capture/CapturePermission.h"
#include "os/dispatch/Cancellable.h"
#include "os/dispatch/Clock.h"
#include "os/dispatch/ParallelFor.h"
#include "os/dispatch/Queue.h"
#include "os/display/Displays.h"
#include "os/display/VirtualDisplays.h"
#include "os/pointer/PointerSource.h"
#include "os/settings/Settings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// The host's one session object: owns the core queue, the capture, pointer and sound objects, the
// encoder, the frame pipeline and the server, connects their callbacks, and offers the interface its
// operations (pausing, mirroring, Studio, sound, compression, disconnecting, forgetting viewers,
// answering pairing requests, sleeping, waking and quitting).
//
// Made and started on the main queue; every interface operation is called there and returns at once,
// the streaming side's work hopping to the core queue. Every field belongs to one of the two queues.
// Callbacks, timers and queued work hold it weakly, so releasing it from either queue is safe.
class HostController final : public std::enable_shared_from_this<HostController> {
public:
    // Everything the controller reaches the platform through. The programs hand in the X11, PulseAudio
    // and Avahi parts; tests hand in stand-ins on manual queues. Pointers outlive the controller.
    struct Deps {
        Queue* main = nullptr;
        // Absent: the controller makes its own serial queue "vessa.host.core".
        Queue* core = nullptr;
        const Clock* clock = nullptr;
        // The host's settings, with the command line over them.
        Settings* settings = nullptr;
        // The pairing store for the keychain service, label and peers key given.
        std::function<std::shared_ptr<PairingStore>(const std::string& service, const std::string& label,
                                                    const std::string& peersKey)>
            makePairings;
        // May throw; init then throws the same error.
        std::function<std::shared_ptr<FrameEncoder>()> makeEncoder;
        // Runs the encoder's passes; absent, they run on the core queue.
        Queue* encodeWorker = nullptr;
        // Packs frames in parallel; shared with the encoder in the programs.
        std::shared_ptr<ParallelFor> parallel;
        VessaServer::Environment serverEnvironment;
        std::optional<ViewerUpdate> viewerUpdate;
        std::shared_ptr<CaptureBackend> captureBackend;
        std::shared_ptr<PointerSource> pointerSource;
        // The sound object; it sends on its own queues.
        std::function<std::unique_ptr<SystemAudio>()> makeAudio;
        VirtualDisplays* virtualDisplays = nullptr;
        Displays* displays = nullptr;
        CapturePermission* permission = nullptr;
        ColourProfile::Environment colourEnvironment;
    };

    // The host's identifier followed by ".pairing".
    static std::string keychainService();
    static constexpr const char* pairingLabel = "Kestrova pairing key";
    static constexpr const char* peersKey = "pairedViewers";
    // The longest the core queue waits for sound to stop, and quitting or sleeping for the goodbye.
    static constexpr double audioStopLimit = 1;
    static constexpr double goodbyeLimit = 1;

    // Throws what the encoder's creation throws; nothing of the controller remains then.
    static std::shared_ptr<HostController> make(Deps deps);
    HostController(const HostController&) = delete;
    HostController& operator=(const HostController&) = delete;
    ~HostController();

    // On the main queue; only when set.
    std::function<void(const HostStatus& status)> onStatus;
    std::function<void(const VessaServer::PairingRequest& request)> onPairingRequest;
    std::function<void(int pairingId)> onPairingCancelled;

    // Once, after the three callbacks are set.
    void start();

    // The interface's operations, on the main queue.
    void answerPairing(int pairingId, bool accepted);
    void pauseStreaming();
    void resumeStreaming();
    void setMirroring(bool on, bool save);
    void setCompression(bool on);
    void setStudioEnabled(bool on);
    void setAudioEnabled(bool on);
    bool isStudioEnabled() const;
    bool isAudioEnabled() const;
    bool mirroring() const;
    const std::shared_ptr<PairingStore>& pairings() const { return pairings_; }
    void disconnectViewer();
    void forgetPairedViewers();
    void forgetViewer(const std::vector<std::uint8_t>& viewerKey);
    // The completion runs once on the main queue when every viewer has had its goodbye, or after a
    // second.
    void prepareForSleep(std::function<void()> completion);
    void didWake();
    void prepareToQuit(std::function<void()> completion);
    // Ends the streaming side before the queues it runs on go: the server, the pipeline and everything
    // they hold are released on the core queue, and queued work, timers and publications that come
    // later find nothing to do. On the main queue, once the quit's goodbye is out (the destructor does it
    // too); the controller answers no operation afterwards.
    void shutDown();

    // Why this session can never be captured (a Wayland session), as the interface shows it; nothing
    // when it can. Any queue.
    std::optional<std::string> sessionRefusal() const;

    // What the settings and the command line gave.
    const ControllerSettings& settings() const { return settings_; }
    std::size_t testTimerCount() const { return testTimers_.size(); }
    // Core queue: whether sound is being sent.
    bool audioActive() const { return audioActive_; }
    VessaServer& server() { return *server_; }
    StreamPipeline& pipeline() { return *pipeline_; }
    DisplayManager& displayManager() { return *displayManager_; }

private:
    struct Token {};

public:
    HostController(Token, Deps deps);

private:
    void init();
    void wireServer();
    void wireCapture();
    void startTestTimers();
    void updateAudio();
    void sendRealtime(std::vector<std::uint8_t> message);
    // Says goodbye to every viewer with `reason` and finishes on the main queue once that is done or
    // after the limit, whichever is first.
    void goodbyeThen(Goodbye::Reason reason, bool asleep, std::function<void()> completion);
    void onCore(std::function<void(HostController& self)> work);
    void onMain(std::function<void(HostController& self)> work);
    // On the core queue: lets go of the streaming side there, so that its sockets, timers and listener
    // end on the queue they belong to.
    void endOnCore();

    Deps deps_;
    Queue& main_;
    std::unique_ptr<Queue> ownCore_;
    Queue* core_ = nullptr;
    std::shared_ptr<VessaServer> server_;
    std::shared_ptr<FrameEncoder> encoder_;
    std::shared_ptr<FramePacker> packer_;
    std::shared_ptr<ScreenCapture> capture_;
    std::shared_ptr<CursorTracker> cursorTracker_;
    std::unique_ptr<SystemAudio> audio_;
    std::shared_ptr<PairingStore> pairings_;
    ControllerSettings settings_;
    std::shared_ptr<StreamPipeline> pipeline_;
    std::shared_ptr<PipelineDisplaySession> displaySession_;
    std::shared_ptr<DisplayManager> displayManager_;
    std::vector<Cancellable> testTimers_;
    // Core queue.
    bool viewerWantsAudio_ = false;
    bool audioEnabled_ = true;
    bool audioActive_ = false;
    // Core queue: the streaming side has been let go of.
    bool coreEnded_ = false;
    // Main queue.
    bool started_ = false;
    bool shutDown_ = false;
};

} // namespace kestrova
