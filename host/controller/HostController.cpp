/*
 * Builds the host's parts, joins their callbacks across the main and core queues, and takes
 * everything down again in a fixed order. What the server reports goes to the pipeline and display
 * manager directly, or hops to the main queue when the interface or the colour handling needs it.
 * Pictures, pointer and sound arrive elsewhere and hop to the core queue, as do most interface
 * operations. Both hops take the controller weakly and test a flag that belongs to their queue, so
 * work still queued at shutdown does nothing. The order is `make`, then `start` once, then
 * operations, then `shutDown`, which the destructor repeats harmlessly.
 */
#include "host/controller/HostController.h"

#include "core/crypto/PairingCode.h"
#include "core/messages/AudioFormat.h"
#include "core/platform/BundleIdentifier.h"
#include "core/platform/Log.h"
#include "os/dispatch/SerialQueue.h"

#include <thread>
#include <utility>

namespace kestrova {

namespace {

// The completion of a goodbye with a deadline: whichever path comes first runs it, on the main queue.
struct Finish {
    bool done = false;
    std::function<void()> completion;

    void run() {
        if (done) {
            return;
        }
        // Set before the call, so a completion that leads back here does not run twice.
        done = true;
        // An empty completion is allowed, as the port's plain prepareForSleep() passes one;
        // calling an empty std::function would throw.
        if (completion) {
            completion();
        }
    }
};

} // namespace

std::string HostController::keychainService() {
    return std::string(BundleIdentifier::host) + ".pairing";
}

// Two steps, because weak_from_this() yields nothing until a shared_ptr owns the object. If init()
// throws, that shared_ptr destroys the partly built controller, and shutDown() copes with the
// parts not yet made.
std::shared_ptr<HostController> HostController::make(Deps deps) {
    auto controller = std::make_shared<HostController>(Token{}, std::move(deps));
    controller->init();
    return controller;
}

// `deps_` is declared before `main_`, so the reference is taken from the moved-in value.
// Deps::main must be set, since it is dereferenced here.
HostController::HostController(Token, Deps deps) : deps_(std::move(deps)), main_(*deps_.main) {}

HostController::~HostController() {
    shutDown();
    // A queue cannot end on its own thread; there, it ends on a thread of its own once this work is done.
    if (ownCore_ && ownCore_->isCurrent()) {
        std::thread([queue = std::shared_ptr<Queue>(std::move(ownCore_))]() mutable {
            queue.reset();
        }).detach();
    }
}

void HostController::shutDown() {
    if (shutDown_) {
        return;
    }
    // Set before anything is taken apart, so onMain() work that is already queued finds it and
    // skips.
    shutDown_ = true;
    for (Cancellable& timer : testTimers_) {
        timer.cancel();
    }
    onStatus = nullptr;
    onPairingRequest = nullptr;
    onPairingCancelled = nullptr;
    if (!core_) {
        return; // init never ran
    }
    // The display manager is taken over on the core queue, where the server's callbacks read it, and
    // let go of here: the virtual display it holds is released on the caller's thread, as always.
    std::shared_ptr<DisplayManager> displays;
    // Captures a local by reference, which holds because both branches below run it to its end
    // before this function goes on.
    const auto end = [this, &displays] {
        displays = std::move(displayManager_);
        endOnCore();
    };
    // The destructor can bring us here on the core queue itself, where a sync would wait for the
    // very work that is calling it.
    if (core_->isCurrent()) {
        end();
    } else {
        core_->sync(end);
        // What the release queued (the last callbacks of closing sockets) runs while the queue is there.
        core_->sync([] {});
    }
    displays.reset();
}

// Takes the streaming side apart: sound first, then the callbacks, then the objects, with those
// that hold others let go of before what they hold. Each part is tested for null, because an
// init() that threw at the encoder leaves `core_` set but no server, pipeline or session.
void HostController::endOnCore() {
    // From here on, onCore() work queued earlier drops out before it can reach the pointers reset
    // below.
    coreEnded_ = true;
    // `audio_` needs no null test: only updateAudio() sets this flag, and it has used `audio_` by
    // then.
    if (audioActive_) {
        audioActive_ = false;
        if (!audio_->stopWithin(audioStopLimit)) {
            Log::line("System audio: the sound server did not stop in time");
        }
    }
    if (server_) {
        server_->onHello = nullptr;
        server_->onAck = nullptr;
        server_->onDisconnect = nullptr;
        server_->onError = nullptr;
        server_->onNotice = nullptr;
        server_->onPairingRequest = nullptr;
        server_->onPairingCancelled = nullptr;
        server_->onViewerStats = nullptr;
        server_->onColourProfile = nullptr;
    }
    // The pipeline's onStatus is read on the main queue; what it calls there was cleared by shutDown().
    if (pipeline_) {
        pipeline_->onStreamingStarted = nullptr;
    }
    if (displaySession_) {
        displaySession_->setViewerWantsAudio = nullptr;
        displaySession_->updateAudio = nullptr;
    }
    // The pipeline holds the server as its target; the session holds both.
    displaySession_.reset();
    pipeline_.reset();
    server_.reset();
}

// Without a permission object nothing is refused.
std::optional<std::string> HostController::sessionRefusal() const {
    return deps_.permission != nullptr ? deps_.permission->unsupported() : std::nullopt;
}

// Each part is made after the parts it is given: the server needs the core queue and the pairings,
// the pipeline needs the encoder, packer and server, the display session needs the pipeline and
// server, and the display manager needs the session, capture and cursor tracker. Some of `deps_`
// is moved out on the way, so this can run only once. Nothing is started here.
void HostController::init() {
    // A queue handed in stays the caller's: `ownCore_` remains empty and the destructor leaves
    // that queue alone.
    if (deps_.core != nullptr) {
        core_ = deps_.core;
    } else {
        ownCore_ = std::make_unique<SerialQueue>("vessa.host.core");
        core_ = ownCore_.get();
    }
    packer_ = std::make_shared<FramePacker>(*deps_.parallel);
    capture_ = ScreenCapture::make(deps_.captureBackend, main_, *deps_.clock);
    cursorTracker_ = CursorTracker::make(deps_.pointerSource, main_);
    audio_ = deps_.makeAudio();
    pairings_ = deps_.makePairings(keychainService(), pairingLabel, peersKey);
    settings_ = ControllerSettings::read(*deps_.settings);
    // The core queue's own copy. setAudioEnabled() changes this one later, while `settings_` keeps
    // what was read here.
    audioEnabled_ = settings_.audioEnabled;
    encoder_ = deps_.makeEncoder();
    server_ = VessaServer::make(*core_, pairings_, settings_.port, settings_.advertise,
                                std::move(deps_.serverEnvironment));
    server_->setViewerUpdate(std::move(deps_.viewerUpdate));

    StreamPipeline::Parts parts;
    parts.core = core_;
    parts.main = &main_;
    parts.clock = deps_.clock;
    parts.encoder = encoder_;
    parts.packer = packer_;
    parts.target = server_;
    parts.encodeWorker = deps_.encodeWorker;
    pipeline_ = StreamPipeline::make(
        parts, {settings_.studioSettle, settings_.refineBudget, settings_.studioEnabled});
    displaySession_ = std::make_shared<PipelineDisplaySession>(pipeline_, server_);

    DisplayManager::Parts display;
    display.main = &main_;
    display.core = core_;
    display.clock = deps_.clock;
    display.session = displaySession_;
    display.capture = capture_;
    display.cursorTracker = cursorTracker_;
    display.virtualDisplays = deps_.virtualDisplays;
    display.displays = deps_.displays;
    display.permission = deps_.permission;
    display.settings = deps_.settings;
    display.colourEnvironment = deps_.colourEnvironment;
    displayManager_ = DisplayManager::make(std::move(display));
}

void HostController::onCore(std::function<void(HostController& self)> work) {
    core_->async([weak = weak_from_this(), work = std::move(work)] {
        // The strong reference lasts through `work`, so the controller cannot go away halfway.
        // `coreEnded_` is needed as well, because after shutDown() the controller may still be
        // held by someone while its server and pipeline are already null.
        if (const auto self = weak.lock(); self && !self->coreEnded_) {
            work(*self);
        }
    });
}

// The counterpart of onCore(), testing `shutDown_` because that is the flag the main queue owns.
void HostController::onMain(std::function<void(HostController& self)> work) {
    main_.async([weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock(); self && !self->shutDown_) {
            work(*self);
        }
    });
}

void HostController::start() {
    if (started_ || shutDown_) {
        return;
    }
    started_ = true;
    // Before the server listens: what an earlier run left is put back ahead of any viewer's sound.
    audio_->restoreEarlierRun();
    // All callbacks are in place before anything starts, so no early event is missed and none is
    // replaced while another queue might be calling it.
    wireServer();
    wireCapture();
    cursorTracker_->start();
    displayManager_->start();
    server_->start();
    pipeline_->start();
    startTestTimers();
}

// The callbacks hold the controller weakly because it owns the objects that store them. A strong
// capture would form a ring (controller, server, callback, controller) and the destructor would
// never run.
void HostController::wireServer() {
    const std::weak_ptr<HostController> weak = weak_from_this();
    server_->onHello = [weak](const Hello& hello) {
        if (const auto self = weak.lock()) {
            self->displayManager_->viewerConnected(hello);
        }
    };
    server_->onAck = [weak](std::uint32_t id) {
        if (const auto self = weak.lock()) {
            self->pipeline_->frameAcknowledged(id);
        }
    };
    server_->onDisconnect = [weak] {
        if (const auto self = weak.lock()) {
            self->displayManager_->viewerDisconnected();
        }
    };
    server_->onError = [weak](const std::string& text) {
        if (const auto self = weak.lock()) {
            self->pipeline_->report(text);
        }
    };
    server_->onNotice = [weak](const std::optional<std::string>& text) {
        if (const auto self = weak.lock()) {
            // Changes the pipeline's own status in place, then publishes it. An empty `text`
            // removes the notice.
            self->pipeline_->status().notice = text;
            self->pipeline_->publish();
        }
    };
    server_->onPairingRequest = [weak](const VessaServer::PairingRequest& request) {
        if (const auto self = weak.lock()) {
            // The request is copied, since the reference ends with this call, before the main
            // queue gets to it. The callback is tested there too, because shutDown() may clear it
            // in between.
            self->onMain([request](HostController& controller) {
                if (controller.onPairingRequest) {
                    controller.onPairingRequest(request);
                }
            });
        }
    };
    server_->onPairingCancelled = [weak](int id) {
        if (const auto self = weak.lock()) {
            self->onMain([id](HostController& controller) {
                if (controller.onPairingCancelled) {
                    controller.onPairingCancelled(id);
                }
            });
        }
    };
    server_->onColourProfile = [weak](const std::vector<std::uint8_t>& icc) {
        if (const auto self = weak.lock()) {
            self->onMain([icc](HostController& controller) {
                controller.displayManager_->colour().receivedProfile(icc);
            });
        }
    };
    pipeline_->onStatus = [weak](const HostStatus& status) {
        // Looks up `onStatus` at each publication instead of copying it, so clearing it in
        // shutDown() takes effect at once.
        if (const auto self = weak.lock(); self && self->onStatus) {
            self->onStatus(status);
        }
    };
    pipeline_->onStreamingStarted = [weak] {
        if (const auto self = weak.lock()) {
            self->updateAudio();
        }
    };
    // Only notes the wish. Sound begins when streaming starts and updateAudio() weighs it with the
    // other conditions.
    displaySession_->setViewerWantsAudio = [weak](bool wants) {
        if (const auto self = weak.lock()) {
            self->viewerWantsAudio_ = wants;
        }
    };
    displaySession_->updateAudio = [weak] {
        if (const auto self = weak.lock()) {
            self->updateAudio();
        }
    };
}

void HostController::wireCapture() {
    const std::weak_ptr<HostController> weak = weak_from_this();
    capture_->onFrame = [weak](std::shared_ptr<const PixelBuffer> picture,
                               const std::optional<std::vector<Rect>>& dirtyRects, bool native) {
        if (const auto self = weak.lock()) {
            // The picture travels as a shared pointer, so its pixels are not copied for the hop;
            // the rectangles are copied, as they come by reference.
            self->onCore([picture = std::move(picture), dirtyRects, native](HostController& controller) {
                controller.pipeline_->frameCaptured(picture, dirtyRects, native);
            });
        }
    };
    cursorTracker_->send = [weak](const std::vector<std::uint8_t>& message) {
        if (const auto self = weak.lock()) {
            self->onCore([message](HostController& controller) { controller.sendRealtime(message); });
        }
    };
    cursorTracker_->onMove = [weak](std::optional<Point> position) {
        if (const auto self = weak.lock()) {
            self->onCore(
                [position](HostController& controller) { controller.pipeline_->setPointer(position); });
        }
    };
    audio_->onMessage = [weak](const std::vector<std::uint8_t>& message) {
        if (const auto self = weak.lock()) {
            self->onCore([message](HostController& controller) {
                // A tap that outlived a bounded stop sends nothing more.
                if (controller.audioActive_) {
                    controller.sendRealtime(message);
                }
            });
        }
    };
    audio_->onError = [weak](const std::string& text) {
        if (const auto self = weak.lock()) {
            self->onCore([text](HostController& controller) { controller.pipeline_->report(text); });
        }
    };
}

void HostController::startTestTimers() {
    const std::weak_ptr<HostController> weak = weak_from_this();
    if (const auto every = settings_.failCaptureEvery) {
        testTimers_.push_back(main_.repeating(*every, *every, [weak] {
            const auto self = weak.lock();
            // With no capture running there is nothing to fail, so this round is skipped.
            if (!self || !self->capture_->isCapturing()) {
                return;
            }
            // Ends the stream the way a failing one ends, so the recovery that follows is the real one.
            self->capture_->stop();
            self->capture_->fail("Capture stopped: simulated failure");
        }));
    }
    if (const auto every = settings_.stallCaptureEvery) {
        testTimers_.push_back(main_.repeating(*every, *every, [weak] {
            if (const auto self = weak.lock(); self && self->capture_->isCapturing()) {
                // Leaves the capture running and only makes it ignore samples: a stall, where the
                // timer above gives a reported failure.
                self->capture_->setIgnoringSamples(true);
            }
        }));
    }
    if (const auto every = settings_.dropAcksEvery) {
        testTimers_.push_back(core_->repeating(*every, *every, [weak] {
            // This timer runs on the core queue, so it tests that queue's flag; `pipeline_` is
            // null once it is set.
            if (const auto self = weak.lock(); self && !self->coreEnded_) {
                self->pipeline_->dropAcks(2);
            }
        }));
    }
    if (const auto every = settings_.switchDisplayModeEvery) {
        testTimers_.push_back(main_.repeating(*every, *every, [weak] {
            if (const auto self = weak.lock(); self && !self->shutDown_) {
                // Flips whatever mode is current, so a change made by hand between two rounds is
                // turned round as well.
                self->displayManager_->setMirroring(!self->displayManager_->mirroring(), false);
            }
        }));
    }
}

void HostController::sendRealtime(std::vector<std::uint8_t> message) {
    server_->sendRealtime(std::move(message));
}

// Brings sound in line with what is wanted, on the core queue, and does nothing when it already
// is. With sound wanted, off and available, it starts and returns. Wanted but no longer available
// while on, it falls through to the stop below. Wanted, off and unavailable, both flags are false
// and it returns at once. Not wanted, it stops only if sound was on. Call it after any of the
// three conditions changes.
void HostController::updateAudio() {
    const bool wanted = pipeline_->isStreaming() && viewerWantsAudio_ && audioEnabled_;
    if (wanted) {
        const bool available = audio_->systemAudioAvailable();
        if (available == audioActive_) {
            return;
        }
        // Set before start(), so the first sound message already passes the test in wireCapture().
        audioActive_ = available;
        if (available) {
            audio_->start();
            return;
        }
    } else {
        if (!audioActive_) {
            return;
        }
        // Cleared before the stop, so messages that still arrive while it is under way are
        // dropped. The stop can hold up the core queue for as long as `audioStopLimit`.
        audioActive_ = false;
    }
    if (!audio_->stopWithin(audioStopLimit)) {
        Log::line("System audio: the sound server did not stop in time");
    }
    // Reached only when sound had been on, so the viewer gets this format once per stop, even when
    // the stop ran out of time.
    sendRealtime(AudioFormat{0, 0}.message());
}

void HostController::answerPairing(int pairingId, bool accepted) {
    onCore([pairingId, accepted](HostController& self) { self.server_->answerPairing(pairingId, accepted); });
}

void HostController::pauseStreaming() {
    onCore([](HostController& self) {
        self.server_->pause();
        HostStatus& status = self.pipeline_->status();
        status.paused = true;
        // Read after pause(), so the status shows the key the server gives once paused. Both
        // changes go out in one publication.
        status.viewerKey = self.server_->viewerKey();
        self.pipeline_->publish();
    });
}

void HostController::resumeStreaming() {
    onCore([](HostController& self) {
        self.server_->resume();
        self.pipeline_->status().paused = false;
        self.pipeline_->publish();
    });
}

void HostController::setMirroring(bool on, bool save) {
    // The manager is gone after shutDown(), and the call is then ignored; mirroring() falls back
    // to the setting read by init().
    if (displayManager_) {
        displayManager_->setMirroring(on, save);
    }
}

bool HostController::mirroring() const {
    return displayManager_ ? displayManager_->mirroring() : settings_.mirroring;
}

void HostController::setCompression(bool on) {
    onCore([on](HostController& self) { self.pipeline_->setCompression(on); });
}

void HostController::setStudioEnabled(bool on) {
    // Stored at once on the calling queue, so isStudioEnabled() gives the new value even before
    // the core queue has applied it. Both must use the same key.
    deps_.settings->set("studioPicture", on);
    onCore([on](HostController& self) { self.pipeline_->setStudioEnabled(on); });
}

void HostController::setAudioEnabled(bool on) {
    deps_.settings->set("playSoundOnViewer", on);
    onCore([on](HostController& self) {
        self.audioEnabled_ = on;
        // Applies the change to a running stream: turned off while sound is on, `wanted` becomes
        // false and the sound stops; turned on, it can start without a new connection.
        self.updateAudio();
    });
}

// Reads the stored setting afresh, since `settings_` keeps its values from init().
bool HostController::isStudioEnabled() const {
    return ControllerSettings::storedFlag(*deps_.settings, "studioPicture", true);
}

bool HostController::isAudioEnabled() const {
    return ControllerSettings::storedFlag(*deps_.settings, "playSoundOnViewer", true);
}

void HostController::disconnectViewer() {
    onCore([](HostController& self) { self.server_->closeStream(); });
}

void HostController::forgetPairedViewers() {
    // Collected before removeAll(), which leaves no peers to list. The pairings go first and the
    // connections after them, so a closed viewer does not find its pairing still stored.
    std::vector<std::vector<std::uint8_t>> keys;
    for (const PairingStore::Peer& peer : pairings_->peers()) {
        keys.push_back(peer.key);
    }
    pairings_->removeAll();
    Log::line("Forgot all paired viewers");
    // Every connection of a forgotten viewer goes, parked ones too, so none can be resumed.
    onCore([keys = std::move(keys)](HostController& self) {
        for (const auto& key : keys) {
            self.server_->closeViewer(key);
        }
    });
}

void HostController::forgetViewer(const std::vector<std::uint8_t>& viewerKey) {
    pairings_->remove(viewerKey);
    Log::line("Forgot viewer " + PairingCode::fingerprint(viewerKey));
    onCore([viewerKey](HostController& self) { self.server_->closeViewer(viewerKey); });
}

// Two paths race to the same Finish. If the goodbye is done after 0.2 seconds, the completion runs
// then, and the timer at 1 second finds `done` set. If the core side has already ended, onCore()
// drops its work and the timer alone runs the completion.
void HostController::goodbyeThen(Goodbye::Reason reason, bool asleep, std::function<void()> completion) {
    // Touched only on the main queue.
    const auto finish = std::make_shared<Finish>();
    finish->completion = std::move(completion);
    // A reference to the queue, which outlives the controller, so the goodbye's callback needs
    // nothing of the controller itself.
    Queue& main = main_;
    onCore([reason, asleep, finish, &main](HostController& self) {
        if (asleep) {
            // Set ahead of the goodbye, and stays set until didWake() clears it; quitting leaves
            // it alone.
            self.server_->isAsleep = true;
        }
        // Hops to the main queue because Finish has no lock and the timer below uses it there.
        self.server_->sayGoodbye(reason, [finish, &main] { main.async([finish] { finish->run(); }); });
    });
    // Holds nothing of the controller: the completion runs even when it is gone by then.
    main_.asyncAfter(goodbyeLimit, [finish] { finish->run(); });
}

void HostController::prepareForSleep(std::function<void()> completion) {
    goodbyeThen(Goodbye::Reason::sleeping, true, std::move(completion));
}

void HostController::didWake() {
    onCore([](HostController& self) { self.server_->isAsleep = false; });
}

void HostController::prepareToQuit(std::function<void()> completion) {
    goodbyeThen(Goodbye::Reason::quitting, false, std::move(completion));
}

} // namespace kestrova
