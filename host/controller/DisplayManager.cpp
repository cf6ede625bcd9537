/*
 * Turns a viewer's hello into a running capture: the core queue passes it to the main queue, which
 * mirrors an existing display, reuses the virtual one or makes a new one, then queues the start of
 * the stream back on the core queue. At most one of display_ and mirrored_ is set, so a switch
 * stops capture and releases the virtual display before the other takes its place. A failure goes
 * through captureFailed, a timer and restartCapture, which starts capture again or makes a new
 * display. Capture's callbacks are connected in start(), so without it neither failures nor first
 * pictures would be noticed.
 */
#include "host/controller/DisplayManager.h"

#include "core/platform/Format.h"
#include "core/platform/Log.h"
#include "host/capture/VirtualDisplayPlanner.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace kestrova {
namespace {

// The shortest text that reads back as the value, always with a fractional part ("0.0", "90.0", "2560.0").
std::string decimal(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string written(text, result.ptr);
    // A point, an exponent or the n of "inf" and "nan" leaves the text as it is; 90 comes out as
    // "90" and gains ".0".
    if (written.find_first_of(".en") == std::string::npos) {
        written += ".0";
    }
    return written;
}

std::string rectangle(const Rect& r) {
    // Appended piece by piece: GCC 12 at -O3 misreads a chain of temporaries starting from a literal as an
    // overlapping copy (-Wrestrict).
    std::string text = "(";
    for (const double value : {r.x, r.y, r.width}) {
        text += decimal(value);
        text += ", ";
    }
    text += decimal(r.height);
    text += ")";
    return text;
}

// Cuts the fraction off rather than rounding, so 1439.9 gives "1439". The value must fit a long
// long, or the cast is undefined.
std::string whole(double value) {
    return std::to_string(static_cast<long long>(value));
}

// 2^(failures − 1) seconds, never more than the longest delay, whatever the count.
double backOff(int failures) {
    double delay = 1;
    // One failure gives 1 s, three give 4 s and five give 16 s. Six reach 32, where the loop stops
    // and the result is cut to 30, so even a count of 1000 costs five doublings.
    for (int i = 1; i < failures && delay < DisplayManager::longestRestartDelay; ++i) {
        delay *= 2;
    }
    return std::min(delay, DisplayManager::longestRestartDelay);
}

} // namespace

// Done in two steps because connectColour() needs weak_from_this(), which is empty until a
// shared_ptr owns the object.
std::shared_ptr<DisplayManager> DisplayManager::make(Parts parts) {
    auto manager = std::make_shared<DisplayManager>(Token{}, std::move(parts));
    manager->connectColour();
    return manager;
}

// The raw pointers in `parts` are dereferenced unchecked, so none may be null. They stay readable
// after the moves, which take only the shared parts and the colour environment.
DisplayManager::DisplayManager(Token, Parts parts)
    : main_(*parts.main), core_(*parts.core), clock_(*parts.clock), session_(std::move(parts.session)),
      capture_(std::move(parts.capture)), cursorTracker_(std::move(parts.cursorTracker)),
      virtualDisplays_(*parts.virtualDisplays), displays_(*parts.displays), permission_(*parts.permission),
      settings_(*parts.settings),
      colour_(ColourNegotiation::make({parts.main, parts.clock, std::move(parts.colourEnvironment)})),
      mirroring_(parts.settings->boolean("mirrorMainDisplay").value_or(false)) {}

DisplayManager::~DisplayManager() {
    displaysChanged_.cancel();
    teardown_.cancel();
    captureRestart_.cancel();
}

// The callbacks hold the manager weakly because it owns colour_, which stores them; strong
// pointers would form a cycle and neither would ever be destroyed.
void DisplayManager::connectColour() {
    const std::weak_ptr<DisplayManager> weak = weak_from_this();
    // The pointer handed out is borrowed and dies with display_ when the display is replaced or
    // released, so it must not be kept.
    colour_->display = [weak]() -> VirtualDisplay* {
        const auto self = weak.lock();
        return self ? self->display_.get() : nullptr;
    };
    // Zero means no virtual display. The counter is raised before a new display's capture starts,
    // so the first one has serial 1 and a live display never answers 0.
    colour_->displaySerial = [weak]() -> std::uint64_t {
        const auto self = weak.lock();
        return self && self->display_ ? self->displaySerial_ : 0;
    };
    colour_->isMirroring = [weak] {
        const auto self = weak.lock();
        return self && self->mirrored_.has_value();
    };
    colour_->hasViewer = [weak] {
        const auto self = weak.lock();
        return self && self->viewer_.has_value();
    };
    colour_->captureRestartPending = [weak] {
        const auto self = weak.lock();
        return self && self->captureRestartPending();
    };
    colour_->startCapture = [weak] {
        if (const auto self = weak.lock()) {
            self->startCapture();
        }
    };
    colour_->onNativeProfile = [weak](const std::string& name) {
        if (const auto self = weak.lock()) {
            self->toCore([name](DisplaySession& session) { session.setNativeProfileName(name); });
        }
    };
}

void DisplayManager::start() {
    const std::weak_ptr<DisplayManager> weak = weak_from_this();
    capture_->onError = [weak](const std::string& text) {
        if (const auto self = weak.lock()) {
            self->captureFailed(text);
        }
    };
    capture_->onFirstFrame = [weak] {
        if (const auto self = weak.lock()) {
            self->captureRunning();
        }
    };
    displays_.onReconfigured = [weak] {
        if (const auto self = weak.lock()) {
            self->displaysReconfigured();
        }
    };
    virtualDisplays_.onNotice = [](const std::string& line) { Log::line(line); };
    core_.async([weak] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        // Profiles first: they are found by their places, which the monitors' removal does not move.
        if (DisplayProfiles* profiles = self->colour_->displayProfiles()) {
            profiles->restoreEarlierRun();
        }
        self->virtualDisplays_.removeLeftovers();
    });
    if (const auto why = permission_.unsupported()) {
        toCore([text = *why](DisplaySession& session) { session.report(text); });
    }
}

// The work holds the session and not the manager, so it still runs when the manager has gone by
// then. Whatever it needs from the manager must be captured by value.
void DisplayManager::toCore(std::function<void(DisplaySession& session)> work) {
    core_.async([session = session_, work = std::move(work)] { work(*session); });
}

// Already on the core queue, so the session is told directly. The token it returns travels to the
// main queue and back, which lets the session recognise work meant for a stream that has since
// been replaced.
void DisplayManager::viewerConnected(const Hello& hello) {
    const DisplaySession::Arrival arrival = session_->viewerArrived(hello);
    Log::line("Viewer \"" + Log::peerText(hello.name) + "\" connected: " + std::to_string(hello.pixelWidth) +
              "x" + std::to_string(hello.pixelHeight) + " @" + std::to_string(hello.scale) + "x, build " +
              std::to_string(hello.viewerBuild) + ", features " + std::to_string(hello.features.rawValue));
    main_.async([weak = weak_from_this(), hello, arrival] {
        if (const auto self = weak.lock()) {
            self->prepareDisplay(hello, arrival.viewerKey, arrival.token);
        }
    });
}

void DisplayManager::viewerDisconnected() {
    session_->viewerLeft();
    Log::line("Viewer disconnected");
    main_.async([weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->viewerGone();
        }
    });
}

// The order matters: pending work of the previous viewer is dropped, the new viewer is recorded,
// impossible requests are turned away, and only then is a display chosen. Each path that fails
// returns before beginStreaming is queued.
void DisplayManager::prepareDisplay(const Hello& hello,
                                    const std::optional<std::vector<std::uint8_t>>& viewerKey,
                                    std::uint32_t token) {
    // A viewer that returns within the grace period finds its display still there; a teardown left
    // pending would take it away in the middle of the new stream. The handle is emptied as well
    // because teardownPending() goes by that.
    teardown_.cancel();
    teardown_ = {};
    dropRestart();
    captureFailures_ = 0;
    viewer_ = hello;
    token_ = token;
    colour_->viewerChanged(viewerKey);
    if (const auto why = permission_.unsupported()) {
        // Each viewer's arrival cleared the status the one before it saw, so each one is told again. The
        // viewer waits, as for a host without permission: the protocol has no word for this.
        captureError_ = why;
        toCore([text = *why](DisplaySession& session) { session.report(text); });
        return;
    }

    // A size no display could have is refused before it is mirrored into, as it would be for a virtual
    // display: the pictures would be too large for any message.
    if (!VirtualDisplayPlanner::plan(hello.name, hello.pixelWidth, hello.pixelHeight, false, {}, 0)) {
        // The plan served only as a test of the size and is thrown away. The text is built here,
        // on the main queue, and reported before the stream is closed.
        toCore([text = creationFailure(hello), token](DisplaySession& session) {
            session.report(text);
            session.closeStream(token);
        });
        return;
    }
    bool newDisplay = false;
    // When mirroring is on but nothing can be mirrored, the source is empty and the viewer gets a
    // virtual display instead.
    const auto source = mirroring_ ? mirrorSource() : std::nullopt;
    if (source) {
        capture_->stop();
        releaseDisplay();
        mirrored_ = source;
        startCapture();
        newDisplay = true;
    } else {
        const bool reusable = display_ && display_->pixelWidth() == hello.pixelWidth &&
                              display_->pixelHeight() == hello.pixelHeight &&
                              display_->hiDPI() == (hello.scale >= 2) &&
                              virtualDisplays_.isOnline(display_->displayID());
        if (reusable) {
            // A returning viewer's capture is left running if it already has the right colour. It
            // starts again only when it has stopped or when the native choice has changed with the
            // viewer's profile.
            if (!capture_->isCapturing() || capture_->isNative() != capturesNatively()) {
                Log::line("Restarting capture");
                startCapture();
            }
        } else if (replaceDisplay(hello)) {
            newDisplay = true;
        } else {
            toCore([text = creationFailure(hello), token](DisplaySession& session) {
                session.report(text);
                session.closeStream(token);
            });
            return;
        }
    }
    resetPointer();
    // Asked only after the display is settled, because the answer depends on display_ and its
    // profile, which replaceDisplay may just have changed.
    const StreamColour colour = capturesNatively() ? StreamColour::native : StreamColour::displayP3;
    toCore([token, width = hello.pixelWidth, height = hello.pixelHeight, newDisplay,
            colour](DisplaySession& session) {
        session.beginStreaming(token, width, height, newDisplay, colour);
    });
}

// Called before every capture start, so it compares with captureError_ and reports a given reason
// once instead of at each attempt.
bool DisplayManager::refusedBySession() {
    const auto why = permission_.unsupported();
    if (!why) {
        return false;
    }
    if (captureError_ != why) {
        captureError_ = why;
        toCore([text = *why](DisplaySession& session) { session.report(text); });
    }
    return true;
}

// Empty when the display list cannot be read or no candidate is left. The limit of maxDisplays
// counts online displays before the unsuitable ones are taken out.
std::optional<std::uint32_t> DisplayManager::mirrorSource() {
    const auto listed = displays_.list();
    if (!listed) {
        return std::nullopt;
    }
    std::vector<DisplayInfo> active;
    for (const DisplayInfo& info : *listed) {
        if (info.online && active.size() < static_cast<std::size_t>(maxDisplays)) {
            active.push_back(info);
        }
    }
    // Our own virtual display must not be a source, since it is released as soon as mirroring
    // starts.
    std::erase_if(active, [&](const DisplayInfo& info) {
        return info.mirrorsAnother || (display_ && info.id == display_->displayID());
    });
    if (active.empty()) {
        return std::nullopt;
    }
    // The main display may have been filtered out above, for instance when it is the virtual one;
    // the first remaining display is taken then.
    const auto main =
        std::find_if(active.begin(), active.end(), [](const DisplayInfo& info) { return info.isMain; });
    return main != active.end() ? main->id : active.front().id;
}

// The old display goes before the new one is made, so the two never exist side by side. On failure
// neither a virtual nor a mirrored display remains, and the caller must report it or arrange
// another attempt.
bool DisplayManager::replaceDisplay(const Hello& hello) {
    capture_->stop();
    releaseDisplay();
    mirrored_.reset();
    mirroredSize_.reset();
    cursorTracker_->target.reset();
    // The identity is read from the settings at this moment, which is how the change that
    // restartCapture stores takes effect.
    auto made =
        VirtualDisplay::create(virtualDisplays_, hello.name, hello.pixelWidth, hello.pixelHeight,
                               hello.scale > 1, {hello.widthMM, hello.heightMM}, displayVariant(hello));
    if (!made) {
        return false;
    }
    display_ = std::move(made);
    // Raised before capture and colour are started, so that colour work begun for this display
    // sees its own serial.
    ++displaySerial_;
    startCapture();
    colour_->applyViewerProfile();
    return true;
}

// False while mirroring and whenever either profile is still unknown; otherwise the display must
// carry the very profile the viewer asked for.
bool DisplayManager::capturesNatively() const {
    return !mirrored_ && display_ && display_->profile() && colour_->viewerProfile() &&
           *display_->profile() == *colour_->viewerProfile();
}

void DisplayManager::startCapture() {
    // Cleared until captureRunning reports a first picture, so time spent waiting for one never
    // counts as running.
    captureRunningSince_.reset();
    if (refusedBySession()) {
        return;
    }
    // Mirroring needs the viewer's size, so nothing starts once the viewer has gone: display_ is
    // empty while mirrored_ is set, and the other branch is closed too.
    if (mirrored_ && viewer_) {
        const auto info = describe(*mirrored_);
        const Rect bounds = info ? info->bounds : Rect{};
        const Size target{static_cast<double>(viewer_->pixelWidth),
                          static_cast<double>(viewer_->pixelHeight)};
        const Rect destination = ScreenCapture::fit(bounds.size(), target);
        // An unlisted display is noted with size 0 by 0. When it appears in the list, the next
        // reconfiguration sees another size and starts mirroring afresh.
        mirroredSize_ = bounds.size();
        capturedBounds_ = info ? std::optional<Rect>(bounds) : std::nullopt;
        cursorTracker_->target = CursorTracker::Target{*mirrored_, destination};
        // The last argument asks for native colour, which mirroring never uses; capturesNatively()
        // gives the same answer for a mirrored display.
        capture_->start(*mirrored_, viewer_->pixelWidth, viewer_->pixelHeight, destination, false);
        Log::line("Mirroring display " + std::to_string(*mirrored_) + " (" + whole(bounds.width) + "\u00D7" +
                  whole(bounds.height) + " pt) into " + rectangle(destination));
        setMirroredStatus(nameOf(*mirrored_));
    } else if (display_) {
        const int width = display_->pixelWidth();
        const int height = display_->pixelHeight();
        const auto info = describe(display_->displayID());
        capturedBounds_ = info ? std::optional<Rect>(info->bounds) : std::nullopt;
        // The virtual display has the viewer's pixel size, so the pointer's target is the whole
        // picture from 0, 0 and no destination rectangle is needed.
        cursorTracker_->target = CursorTracker::Target{
            display_->displayID(), {0, 0, static_cast<double>(width), static_cast<double>(height)}};
        capture_->start(display_->displayID(), width, height, std::nullopt, capturesNatively());
        setMirroredStatus(std::nullopt);
    }
}

void DisplayManager::captureFailed(const std::string& text) {
    toCore([text](DisplaySession& session) { session.report(text); });
    // Kept so that captureRunning can later clear exactly this text and leave a newer error
    // standing.
    captureError_ = text;
    // With the settle time of 10 s, a capture that ran 12 s before failing counts as a first
    // failure and waits 1 s. One that fails after 3 s, or never showed a picture, adds to the
    // count. The limit of 1000 keeps the counter from overflowing.
    if (captureRunningSince_ && now() - *captureRunningSince_ >= captureSettleTime_) {
        captureFailures_ = 1;
    } else if (captureFailures_ < 1000) {
        ++captureFailures_;
    }
    captureRunningSince_.reset();
    if (!viewer_) {
        return;
    }
    double delay = permissionRetryDelay;
    if (permission_.granted()) {
        delay = backOff(captureFailures_);
        Log::line("Restarting capture in " + Format::fixed(delay, 0) + " s");
    } else {
        // Waiting for permission says nothing about the display, so the first failure after it is
        // granted starts again at the shortest delay.
        captureFailures_ = 0;
        Log::line("Waiting for Screen Recording permission; checking again in 30 s");
    }
    // Replaces any restart already waiting, so two failures in a row leave only one pending.
    captureRestart_.cancel();
    captureRestart_ = main_.asyncAfter(delay, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->restartCapture();
        }
    });
}

// The failure count stays as it is here: a capture that shows one picture and fails again soon
// must still meet a growing delay.
void DisplayManager::captureRunning() {
    captureRunningSince_ = now();
    if (captureError_) {
        const std::string text = *captureError_;
        captureError_.reset();
        Log::line("Capture recovered");
        toCore([text](DisplaySession& session) { session.clearError(text); });
    }
}

void DisplayManager::restartCapture() {
    // Emptied first so that captureRestartPending() is false while the restart itself runs.
    captureRestart_ = {};
    if (!viewer_ || refusedBySession()) {
        return;
    }
    if (!mirrored_ && display_ && !virtualDisplays_.isOnline(display_->displayID())) {
        // Goes round the identities, so 3 is followed by 0. An offline display also fails the
        // online test further down and is therefore replaced under the new identity.
        const int next = (displayVariant(*viewer_) + 1) % identities;
        settings_.set(variantKey(*viewer_), next);
        Log::line("The virtual display never came online; trying identity " + std::to_string(next));
    }
    const auto source = mirroring_ ? mirrorSource() : std::nullopt;
    if (source) {
        Log::line("Restarting capture of display " + std::to_string(*source));
        capture_->stop();
        releaseDisplay();
        mirrored_ = source;
        startCapture();
    } else if (!mirrored_ && captureFailures_ <= 1 && display_ &&
               virtualDisplays_.isOnline(display_->displayID())) {
        // A first failure keeps the virtual display and only starts capture again. From the second
        // on the display itself is suspected and a new one is made; this is also the way out when
        // a mirrored display has vanished.
        Log::line("Restarting capture");
        startCapture();
    } else {
        Log::line("Restarting capture on a new virtual display");
        const Hello hello = *viewer_;
        if (!replaceDisplay(hello)) {
            // Counts as one more failure and sets the next timer, so attempts go on with longer
            // pauses: if this was the second failure, the third waits 4 s.
            captureFailed(creationFailure(hello));
            return;
        }
    }
    releaseLatest();
}

void DisplayManager::displaysReconfigured() {
    // Each piece of news starts the wait again, so a burst of changes is handled once, half a
    // second after the last of them.
    displaysChanged_.cancel();
    displaysChanged_ = main_.asyncAfter(reconfigurationDelay, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        self->displaysChanged_ = {};
        // The virtual display's description moves with it first, so that capture finds it where it is.
        self->virtualDisplays_.followArrangement();
        if (!self->viewer_) {
            return;
        }
        if (self->mirroring_) {
            const auto source = self->mirrorSource();
            bool changed = false;
            if (!source) {
                // With nothing left to mirror, only a session that was mirroring has to change;
                // one that already fell back to a virtual display keeps it.
                changed = self->mirrored_ || self->mirroredSize_;
            } else {
                const auto info = self->describe(*source);
                const Size size = info ? info->bounds.size() : Size{};
                // Only the display and its size are compared. One that merely moved, say from x 0
                // to 1920, is left to followCapturedDisplay.
                changed = self->mirrored_ != source || !self->mirroredSize_ || size != *self->mirroredSize_;
            }
            if (changed) {
                Log::line("Displays changed; mirroring display " +
                          (source ? std::to_string(*source) : "none"));
                self->switchSource(*self->viewer_);
                return;
            }
        }
        self->followCapturedDisplay();
    });
}

// Does nothing while capture is stopped, since the next start reads the bounds anyway.
void DisplayManager::followCapturedDisplay() {
    const auto captured = capturedDisplay();
    if (!captured || !capture_->isCapturing()) {
        return;
    }
    const auto info = describe(*captured);
    if (!info || !info->online) {
        return;
    }
    if (!capturedBounds_) {
        // Not yet listed when capture started, which then found it where it is now.
        capturedBounds_ = info->bounds;
        return;
    }
    if (info->bounds == *capturedBounds_) {
        return;
    }
    // A capture stream keeps the rectangle it started with; a new one reads where the display is now.
    Log::line("Restarting capture");
    // Also records the new bounds, so the same move does not cause another restart.
    startCapture();
    resetPointer();
    releaseLatest();
}

// Ends in one of three ways: a source is mirrored, a virtual display is made, or the virtual
// display already in use stays.
void DisplayManager::switchSource(const Hello& hello) {
    dropRestart();
    captureFailures_ = 0;
    // Nothing is made for a session that can never be captured, whichever way the user switches.
    if (refusedBySession()) {
        return;
    }
    const auto source = mirroring_ ? mirrorSource() : std::nullopt;
    if (source) {
        capture_->stop();
        releaseDisplay();
        mirrored_ = source;
        startCapture();
    } else if (mirrored_ || !display_) {
        if (mirroring_) {
            Log::line("No display to mirror; extending the desktop instead");
        }
        if (!replaceDisplay(hello)) {
            captureFailed(creationFailure(hello));
            return;
        }
    }
    resetPointer();
    releaseLatest();
}

void DisplayManager::setMirroring(bool on, bool save) {
    // Saved even when the mode does not change. Without `save` the choice lasts only for this run.
    if (save) {
        settings_.set("mirrorMainDisplay", on);
    }
    if (on == mirroring_) {
        return;
    }
    mirroring_ = on;
    if (viewer_) {
        Log::line(on ? "Mirroring the main display" : "Extending the desktop");
        const Hello hello = *viewer_;
        switchSource(hello);
    }
}

void DisplayManager::setMirroredStatus(std::optional<std::string> name) {
    toCore([name = std::move(name)](DisplaySession& session) { session.setMirroredDisplay(name); });
}

void DisplayManager::viewerGone() {
    viewer_.reset();
    dropRestart();
    teardown_.cancel();
    // A mirrored display was not made for the viewer, so there is nothing to keep for its return
    // and the delay is 0. Otherwise capture and display stay until the timer fires, but with
    // viewer_ empty a failure sets no restart.
    teardown_ = main_.asyncAfter(mirrored_ ? 0 : displayGracePeriod_, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->teardown_ = {};
            self->tearDown();
        }
    });
}

void DisplayManager::tearDown() {
    capture_->stop();
    releaseDisplay();
    mirrored_.reset();
    cursorTracker_->target.reset();
    releaseLatest();
}

// Capture must be stopped before this is called, as each caller does, because the display vanishes
// here.
void DisplayManager::releaseDisplay() {
    if (!display_) {
        return;
    }
    // Read now because the profile is restored by this number after the display object has gone.
    const std::uint32_t id = display_->displayID();
    display_.reset();
    capturedBounds_.reset();
    // The profile we gave its head must not stay behind for whatever display takes the head next.
    if (DisplayProfiles* profiles = colour_->displayProfiles()) {
        profiles->restore(id);
    }
}

void DisplayManager::dropRestart() {
    captureRestart_.cancel();
    captureRestart_ = {};
}

void DisplayManager::resetPointer() {
    cursorTracker_->lastPosition.reset();
    cursorTracker_->lastImageKey.reset();
}

void DisplayManager::releaseLatest() {
    toCore([](DisplaySession& session) { session.releaseLatest(); });
}

// Empty both when the list cannot be read and when the display is not in it; callers cannot tell
// the two apart. The list is local, so the entry is returned as a copy.
std::optional<DisplayInfo> DisplayManager::describe(std::uint32_t displayID) {
    const auto listed = displays_.list();
    if (!listed) {
        return std::nullopt;
    }
    const auto found = std::find_if(listed->begin(), listed->end(),
                                    [displayID](const DisplayInfo& info) { return info.id == displayID; });
    if (found == listed->end()) {
        return std::nullopt;
    }
    return *found;
}

std::optional<std::uint32_t> DisplayManager::capturedDisplay() const {
    if (mirrored_) {
        return mirrored_;
    }
    if (display_) {
        return display_->displayID();
    }
    return std::nullopt;
}

std::string DisplayManager::nameOf(std::uint32_t displayID) {
    const auto info = describe(displayID);
    if (!info || info->name.empty()) {
        return "the main display";
    }
    return info->name;
}

// A viewer of 2560 by 1600 pixels gives "displayVariant 2560x1600". Name and scale are left out,
// so viewers of equal size share one stored identity.
std::string DisplayManager::variantKey(const Hello& hello) {
    return "displayVariant " + std::to_string(hello.pixelWidth) + "x" + std::to_string(hello.pixelHeight);
}

int DisplayManager::displayVariant(const Hello& hello) const {
    const auto stored = settings_.stored(variantKey(hello));
    const auto value = stored ? Settings::asInteger(*stored) : std::nullopt;
    // Stored settings may hold anything: a missing value, one that is not an integer, or one
    // outside 0 to 3 counts as identity 0. The check also makes the narrowing cast below lossless.
    if (!value || *value < 0 || *value >= identities) {
        return 0;
    }
    return static_cast<int>(*value);
}

std::string DisplayManager::creationFailure(const Hello& hello) const {
    return "Could not create a " + std::to_string(hello.pixelWidth) + "\u00D7" +
           std::to_string(hello.pixelHeight) + " virtual display";
}

} // namespace kestrova
