#pragma once

#include "core/messages/Hello.h"
#include "os/dispatch/Cancellable.h"
#include "os/dispatch/Clock.h"
#include "os/dispatch/Queue.h"
#include "os/screenprofile/ScreenProfileWatch.h"
#include "os/wakelock/DisplayWakeLock.h"
#include "viewer/app/ColourProfileOffer.h"
#include "viewer/app/PointerVisibility.h"
#include "viewer/app/StreamingSwitch.h"
#include "viewer/app/ViewerOptions.h"
#include "viewer/client/VessaClient.h"
#include "viewer/client/VessaClientDelegate.h"
#include "viewer/status/LocalLinks.h"

#include <QAction>
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrova {

class AudioPlayer;
class LoginItem;
class Renderer;
class SelfUpdater;
class Settings;
class ViewerWindow;

// The viewer program around its session client: it builds the window with the picture, the status page
// and the statistics overlay, describes the screen to the host, starts the client and shows what it
// reports, keeps the display awake while a picture streams, offers the screen's colour profile, and
// offers a fixed preview of the status page without any networking.
//
// Made with make() and held by the program; the client holds it weakly. The client calls the delegate
// operations on its own queue: each does there only what must happen in order with the stream (the
// renderer's pending state, the audio player) and hops to the main queue for the interface. Everything
// else runs on the main thread. stopClient() must run before the window goes, since the client's queue
// calls into the renderer the window holds.
class ViewerAppDelegate final : public QObject,
                                public VessaClientDelegate,
                                public std::enable_shared_from_this<ViewerAppDelegate> {
public:
    static constexpr int windowedWidth = 1280;
    static constexpr int windowedHeight = 720;
    static constexpr double statisticsInterval = 2.0;

    // What the program hands in; every pointer outlives the delegate.
    struct Services {
        Settings* settings = nullptr;
        Queue* main = nullptr;
        // The session client's queue.
        Queue* clientQueue = nullptr;
        const Clock* clock = nullptr;
        DisplayWakeLock* wakeLock = nullptr;
        PointerVisibility* pointer = nullptr;
        LocalLinks* links = nullptr;
        AudioPlayer* audio = nullptr;
        // Absent: no login item is offered.
        LoginItem* loginItem = nullptr;
        // Absent: update offers are turned down.
        SelfUpdater* updater = nullptr;
        std::uint32_t build = 0;
        std::function<std::optional<std::string>()> computerName;
        std::function<std::string()> signatureSummary;
        // Whether this machine's graphics can run the renderer: absent when they can, else why not.
        std::function<std::optional<std::string>()> probeGraphics;
        // Makes the session client, not yet started.
        std::function<std::shared_ptr<VessaClient>(const ViewerOptions& options, const Hello& hello)>
            makeClient;
    };

    static std::shared_ptr<ViewerAppDelegate> make(ViewerOptions options, Services services);
    ~ViewerAppDelegate() override;

    // The start-up sequence. Returns the alert text when the graphics cannot run the renderer; the
    // program then shows it and ends with status 1.
    std::optional<std::string> launch();

    // Main thread, before the window goes: no client call reaches the delegate or the renderer after it.
    void stopClient();

    // Main thread.
    void setStreaming(bool on);
    void sendColourProfile();
    void toggleStats();
    void toggleLogin();
    void writeStatistics();

    ViewerWindow* window() const { return window_.get(); }
    // Whether the graphics alert was shown after launch: the program then ends with status 1.
    bool endedByGraphics() const { return graphicsAlertShown_; }
    const ViewerOptions& options() const { return options_; }
    const StreamingSwitch& streaming() const { return streaming_; }
    bool showStats() const { return showStats_; }
    QAction* statsAction() const { return statsAction_; }
    QAction* loginAction() const { return loginAction_; }
    // The Hello sent to the host; absent before launch and in the preview.
    const std::optional<Hello>& hello() const { return hello_; }

    // The session client's reports (its queue).
    void clientState(const ClientState& state) override;
    void clientConnected(const StreamConfig& config, const std::string& hostName) override;
    void clientDisconnected(const std::string& reason) override;
    void clientPairing(const std::string& code, const std::string& hostName) override;
    void clientReceived(DecodedFrame frame) override;
    void clientReceived(const CursorImage& image) override;
    void clientReceivedCursor(const CursorState& cursor) override;
    void clientReceivedAudioFormat(const AudioFormat& format) override;
    void clientReceivedAudio(const std::vector<std::uint8_t>& samples) override;
    void clientReceivedVolume(const AudioVolume& volume) override;
    void clientReceivedUpdate(std::uint32_t build, std::vector<std::uint8_t> zip) override;
    void clientStats(const ViewerStats& stats) override;
    void clientLog(const std::string& line) override;

private:
    ViewerAppDelegate(ViewerOptions options, Services services);

    // Runs `work` on the main queue while the delegate lives.
    void onMain(std::function<void(ViewerAppDelegate&)> work);
    void buildMenu();
    void showPreview(const std::string& name);
    void wireRenderer();
    void refreshChecks();
    // The renderer cannot draw: once on a new context, then the graphics alert, which ends the program.
    void graphicsFailed(const std::string& failure);

    const ViewerOptions options_;
    Services services_;
    std::unique_ptr<ViewerWindow> window_;
    Renderer* renderer_ = nullptr;
    std::shared_ptr<VessaClient> client_;
    StreamingSwitch streaming_;
    ColourProfileOffer colourOffer_;
    QAction* statsAction_ = nullptr;
    QAction* loginAction_ = nullptr;
    Cancellable statisticsTimer_;
    std::unique_ptr<ScreenProfileWatch> profileWatch_;
    std::optional<Hello> hello_;

    // Main thread only.
    bool showStats_ = false;
    std::int64_t statFrames_ = 0;
    std::int64_t statBytes_ = 0;
    std::optional<ViewerOptions::Size> streamSize_;
    std::optional<std::string> streamLink_;
    std::string streamHost_;
    bool contextRetried_ = false;
    bool graphicsAlertShown_ = false;
};

} // namespace kestrova
