#pragma once

#include "core/messages/Hello.h"
#include "host/capture/CursorTracker.h"
#include "host/capture/ScreenCapture.h"
#include "host/capture/VirtualDisplay.h"
#include "host/controller/ColourNegotiation.h"
#include "host/controller/DisplaySession.h"
#include "os/capture/CapturePermission.h"
#include "os/dispatch/Cancellable.h"
#include "os/dispatch/Clock.h"
#include "os/dispatch/Queue.h"
#include "os/display/Displays.h"
#include "os/display/Geometry.h"
#include "os/display/VirtualDisplays.h"
#include "os/settings/Settings.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// Decides what the host captures for the streaming viewer and keeps that capture alive: a virtual display
// of the viewer's size while the desktop is extended (reused by a returning viewer, kept a while after it
// leaves), or an existing display scaled into the viewer's size while mirroring. Restarts capture after
// failures with a growing delay, moves to another display identity when a display never comes up,
// follows the displays when they are rearranged (capture and pointer go where the captured display now
// is) and switches between mirroring and extending on request. Owns the colour negotiation, which
// decides the colour capture runs in.
//
// Runs on the main queue, except viewerConnected and viewerDisconnected, which the server calls on the
// core queue; the streaming side is reached only by queueing work on the core queue. Made with make();
// delayed work and callbacks hold it weakly.
class DisplayManager final : public std::enable_shared_from_this<DisplayManager> {
public:
    // Everything outlives the manager except what is shared.
    struct Parts {
        Queue* main = nullptr;
        Queue* core = nullptr;
        const Clock* clock = nullptr;
        std::shared_ptr<DisplaySession> session;
        std::shared_ptr<ScreenCapture> capture;
        std::shared_ptr<CursorTracker> cursorTracker;
        VirtualDisplays* virtualDisplays = nullptr;
        Displays* displays = nullptr;
        CapturePermission* permission = nullptr;
        Settings* settings = nullptr;
        // Where colour profiles are saved and displays given them.
        ColourProfile::Environment colourEnvironment;
    };

    static constexpr int maxDisplays = 16;
    static constexpr double longestRestartDelay = 30;
    static constexpr double permissionRetryDelay = 30;
    static constexpr double reconfigurationDelay = 0.5;
    static constexpr int identities = 4;

    static std::shared_ptr<DisplayManager> make(Parts parts);
    DisplayManager(const DisplayManager&) = delete;
    DisplayManager& operator=(const DisplayManager&) = delete;
    ~DisplayManager();

    // Connects capture's failure and first-picture callbacks, the display list's reconfiguration news and
    // the virtual displays' notices, and says when this session cannot be captured at all. What an
    // earlier run that ended abnormally left on the desktop (the profiles it gave displays, its virtual
    // displays) is put back on the core queue, off the main thread and before any viewer's hello is
    // handled there. Once, on the main queue, before the server starts.
    void start();

    // Core queue: the server's hello and disconnection of the streaming viewer.
    void viewerConnected(const Hello& hello);
    void viewerDisconnected();

    void prepareDisplay(const Hello& hello, const std::optional<std::vector<std::uint8_t>>& viewerKey,
                        std::uint32_t token);
    std::optional<std::uint32_t> mirrorSource();
    bool replaceDisplay(const Hello& hello);
    bool capturesNatively() const;
    void startCapture();
    void captureFailed(const std::string& text);
    void captureRunning();
    void restartCapture();
    void displaysReconfigured();
    void setMirroring(bool on, bool save);
    void switchSource(const Hello& hello);
    void setMirroredStatus(std::optional<std::string> name);

    // The desktop's name for the display; "the main display" when it has none.
    std::string nameOf(std::uint32_t displayID);
    // The identity the virtual display for a viewer of this size takes (stored per pixel size).
    int displayVariant(const Hello& hello) const;
    static std::string variantKey(const Hello& hello);

    ColourNegotiation& colour() { return *colour_; }
    bool mirroring() const { return mirroring_; }
    const VirtualDisplay* display() const { return display_.get(); }
    std::optional<std::uint32_t> mirrored() const { return mirrored_; }
    const std::optional<Hello>& viewer() const { return viewer_; }
    int captureFailures() const { return captureFailures_; }
    bool captureRestartPending() const { return !captureRestart_.isEmpty(); }
    bool teardownPending() const { return !teardown_.isEmpty(); }
    void setDisplayGracePeriod(double seconds) { displayGracePeriod_ = seconds; }

private:
    struct Token {};

public:
    DisplayManager(Token, Parts parts);

private:
    void connectColour();
    void viewerGone();
    void tearDown();
    void releaseDisplay();
    void dropRestart();
    void resetPointer();
    void releaseLatest();
    // Capture and the pointer follow the captured display to where it lies now.
    void followCapturedDisplay();
    std::optional<DisplayInfo> describe(std::uint32_t displayID);
    std::optional<std::uint32_t> capturedDisplay() const;
    std::string creationFailure(const Hello& hello) const;
    // Whether this session can never be captured; its text goes to the status when it is not there
    // already.
    bool refusedBySession();
    void toCore(std::function<void(DisplaySession& session)> work);
    double now() const { return clock_.now(); }

    Queue& main_;
    Queue& core_;
    const Clock& clock_;
    const std::shared_ptr<DisplaySession> session_;
    const std::shared_ptr<ScreenCapture> capture_;
    const std::shared_ptr<CursorTracker> cursorTracker_;
    VirtualDisplays& virtualDisplays_;
    Displays& displays_;
    CapturePermission& permission_;
    Settings& settings_;
    const std::shared_ptr<ColourNegotiation> colour_;

    double displayGracePeriod_ = 60;
    double captureSettleTime_ = 10;
    std::unique_ptr<VirtualDisplay> display_;
    bool mirroring_ = false;
    std::optional<std::uint32_t> mirrored_;
    std::optional<Size> mirroredSize_;
    Cancellable displaysChanged_;
    Cancellable teardown_;
    std::optional<Hello> viewer_;
    Cancellable captureRestart_;
    int captureFailures_ = 0;
    std::optional<std::string> captureError_;
    std::optional<double> captureRunningSince_;

    // The stream the current viewer's hello started.
    std::uint32_t token_ = 0;
    // Counts virtual displays made, so that work meant for a replaced one can tell.
    std::uint64_t displaySerial_ = 0;
    // Where the captured display lay when its capture started.
    std::optional<Rect> capturedBounds_;
};

} // namespace kestrova
