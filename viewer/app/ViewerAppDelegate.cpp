/*
 * Runs the viewer: launch builds the window, the client and the timers, and the client's callbacks
 * then drive the picture, the sound and the status page. Those callbacks run on the client's
 * queue. They hand picture and sound data straight to the renderer and the audio player, but post
 * whatever touches widgets or the statistics counters to the main thread through onMain. Posted
 * work holds the delegate weakly, so it lapses once the delegate is gone. Shutdown goes through
 * stopClient, which detaches the renderer's callbacks on the client's queue.
 */
#include "viewer/app/ViewerAppDelegate.h"

#include "core/platform/Brand.h"
#include "core/platform/Log.h"
#include "core/platform/LoginItem.h"
#include "os/screenprofile/ScreenProfile.h"
#include "os/settings/Settings.h"
#include "viewer/app/GraphicsAlert.h"
#include "viewer/app/MakeHello.h"
#include "viewer/app/PreviewState.h"
#include "viewer/app/StatisticsLine.h"
#include "viewer/app/ViewerWindow.h"
#include "viewer/audio/AudioPlayer.h"
#include "viewer/renderer/RendererWidget.h"
#include "viewer/renderer/ScreenMonitor.h"
#include "viewer/status/StatsOverlay.h"
#include "viewer/status/StatusView.h"
#include "viewer/update/SelfUpdater.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QWindow>

namespace kestrova {

namespace {

// Built with an explicit length, so the text need not end in a null character.
const QString viewerApp =
    QString::fromUtf8(Brand::viewerApp.data(), static_cast<qsizetype>(Brand::viewerApp.size()));

// The output's modes with its preferred ones as native; on X11 a mode's points are its pixels.
ScreenDescription describe(const QScreen& screen) {
    ScreenDescription description;
    description.frameWidth = screen.geometry().width();
    description.frameHeight = screen.geometry().height();
    description.backingScale = screen.devicePixelRatio();
    // Qt's figure stands unless the monitor reports both a positive width and a positive height
    // below; the two sources are not mixed.
    description.widthMM = static_cast<float>(screen.physicalSize().width());
    description.heightMM = static_cast<float>(screen.physicalSize().height());
    // Without a monitor the mode list stays empty, and makeHello falls back to the frame times its
    // scale.
    if (const auto monitor = ScreenMonitor::of(screen)) {
        for (const auto& mode : monitor->modes) {
            description.modes.push_back({mode.width, mode.height, mode.width, mode.preferred});
        }
        if (monitor->widthMM > 0 && monitor->heightMM > 0) {
            description.widthMM = static_cast<float>(monitor->widthMM);
            description.heightMM = static_cast<float>(monitor->heightMM);
        }
    }
    return description;
}

} // namespace

// Puts the delegate under a shared_ptr from the start, because the weak_from_this calls in launch
// and onMain yield a usable pointer only for an object owned that way.
std::shared_ptr<ViewerAppDelegate> ViewerAppDelegate::make(ViewerOptions options, Services services) {
    return std::shared_ptr<ViewerAppDelegate>(new ViewerAppDelegate(std::move(options), std::move(services)));
}

ViewerAppDelegate::ViewerAppDelegate(ViewerOptions options, Services services)
    : options_(std::move(options)), services_(std::move(services)),
      streaming_(*services_.wakeLock, *services_.pointer, options_.windowed),
      colourOffer_(
          [this](std::optional<std::vector<std::uint8_t>> profile) {
              // Looked up at the time of the call. Without a client the profile is dropped, yet
              // the offer still remembers it as handed on, so launch creates the client before the
              // first offer.
              if (client_) {
                  client_->setColourProfile(std::move(profile));
              }
          },
          [](const std::string& line) { Log::line(line); }) {
    showStats_ = services_.settings->boolean("showStats").value_or(false);
}

// The client is stopped before streaming is switched off, so that no callback is still running
// while the rest is taken down. The window is still there at that point, as members are destroyed
// after this body, and the callbacks of the streaming switch need it. Work already posted with
// onMain finds its weak pointer expired.
ViewerAppDelegate::~ViewerAppDelegate() {
    statisticsTimer_.cancel();
    stopClient();
    if (streaming_.streaming()) {
        setStreaming(false); // gives the wake lock and the pointer back
    }
}

// Queues work for the main thread without keeping the delegate alive for it. The lock holds the
// delegate for the duration of the work, so the reference passed in stays valid throughout.
void ViewerAppDelegate::onMain(std::function<void(ViewerAppDelegate&)> work) {
    services_.main->async([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) {
            work(*self);
        }
    });
}

// Returns a text for the graphics alert when the probe fails. An absent result covers the other
// ways out: a normal start, a preview, and a missing screen, which is just logged.
std::optional<std::string> ViewerAppDelegate::launch() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        Log::line("Viewer: no screen");
        return std::nullopt;
    }
    // Before any window, so that a machine that cannot draw says so rather than showing a black window.
    if (services_.probeGraphics) {
        if (auto failure = services_.probeGraphics()) {
            return GraphicsAlert::text(*failure);
        }
    }

    auto* status = new StatusView(*services_.links, *services_.clock, services_.build);
    window_ = std::make_unique<ViewerWindow>(new RendererWidget(), status, new StatsOverlay());
    window_->setAttribute(Qt::WA_QuitOnClose, true);
    renderer_ = &window_->renderer()->renderer();
    window_->renderer()->onFailed = [this](const std::string& failure) { graphicsFailed(failure); };
    // Both callbacks are set before the client can start, since its first connection switches
    // streaming on.
    streaming_.onStatusVisible = [this](bool visible) { window_->status()->setVisible(visible); };
    streaming_.onOverlayVisible = [this](bool visible) {
        window_->overlay()->setVisible(visible);
        if (visible) {
            // Placed on showing as well as on each update of the figures, then raised above the
            // widgets it shares the window with.
            window_->placeOverlay();
            window_->overlay()->raise();
        }
    };
    buildMenu();

    if (options_.windowed) {
        window_->resize(windowedWidth, windowedHeight);
        const QRect area = screen->availableGeometry();
        // Centred on the area that panels and docks leave free, by stepping back half the window's
        // size from its middle.
        window_->move(area.center() - QPoint(windowedWidth / 2, windowedHeight / 2));
        window_->show();
    } else {
        // Explicit geometry, so that the window fills the screen also where no window manager runs.
        window_->setWindowFlag(Qt::FramelessWindowHint, true);
        window_->setGeometry(screen->geometry());
        window_->show();
        // The native window handle exists once the window has been shown, so this cannot move
        // above show.
        window_->windowHandle()->setScreen(screen);
    }
    window_->raise();
    window_->activateWindow();

    // A preview ends the launch here: no client, profile watch, login item or statistics timer is
    // set up.
    if (const auto preview = services_.settings->string("preview")) {
        showPreview(*preview);
        return std::nullopt;
    }

    const std::optional<std::string> name = services_.computerName ? services_.computerName() : std::nullopt;
    hello_ = makeHello(describe(*screen), options_, name, services_.build);
    Log::line(std::string(Brand::viewerApp) + " build " + std::to_string(hello_->viewerBuild) + " (" +
              (services_.signatureSummary ? services_.signatureSummary() : std::string("unsigned")) +
              "): requesting " + std::to_string(hello_->pixelWidth) + "x" +
              std::to_string(hello_->pixelHeight) + " @" + std::to_string(hello_->scale) + "x");

    if (services_.makeClient) {
        // The order matters: the delegate and the renderer's callbacks are in place before start,
        // so the first events already find their receivers.
        client_ = services_.makeClient(options_, *hello_);
        client_->setDelegate(weak_from_this());
        wireRenderer();
        client_->start();
    }
    sendColourProfile();
    // A move to another screen may bring another profile; the offer filters out the moves that do
    // not.
    connect(window_->windowHandle(), &QWindow::screenChanged, this, [this] { sendColourProfile(); });
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        // A colour manager's new profile, or a new arrangement of heads, reaches Qt as nothing it passes on.
        profileWatch_ = std::make_unique<ScreenProfileWatch>(std::string(), *services_.main);
        profileWatch_->onChange = [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->sendColourProfile();
            }
        };
    }
    if (services_.loginItem != nullptr) {
        services_.loginItem->enableOnFirstRun();
    }
    // The interval has to agree with the two seconds that StatisticsLine assumes, or the logged
    // rates are wrong.
    statisticsTimer_ =
        services_.main->repeating(statisticsInterval, statisticsInterval, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->writeStatistics();
            }
        });
    return std::nullopt;
}

// Creates the actions as children of the window and puts them in a menu bar or, in full screen, a
// context menu. Needs window_ and comes before refreshChecks is used, which relies on
// statsAction_.
void ViewerAppDelegate::buildMenu() {
    statsAction_ = new QAction(QStringLiteral("Show Statistics"), window_.get());
    statsAction_->setCheckable(true);
    statsAction_->setShortcut(QKeySequence(QStringLiteral("Ctrl+I")));
    connect(statsAction_, &QAction::triggered, this, [this] { toggleStats(); });
    // Where login items are not available the action stays null, which refreshChecks and the list
    // below test for.
    if (services_.loginItem != nullptr && services_.loginItem->isAvailable()) {
        loginAction_ = new QAction(QStringLiteral("Open at Login"), window_.get());
        loginAction_->setCheckable(true);
        connect(loginAction_, &QAction::triggered, this, [this] { toggleLogin(); });
    }
    auto* separator = new QAction(window_.get());
    separator->setSeparator(true);
    auto* hide = new QAction(QStringLiteral("Hide ") + viewerApp, window_.get());
    hide->setShortcut(QKeySequence(QStringLiteral("Ctrl+H")));
    connect(hide, &QAction::triggered, window_.get(), &QWidget::showMinimized);
    auto* quit = new QAction(QStringLiteral("Quit ") + viewerApp, window_.get());
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    // Queued, so the quit is handled by the event loop after the menu's own handling has returned.
    connect(quit, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);

    QList<QAction*> items{statsAction_};
    if (loginAction_ != nullptr) {
        items.append(loginAction_);
    }
    items.append({separator, hide, quit});
    if (options_.windowed) {
        QMenu* menu = window_->menuBar()->addMenu(viewerApp);
        menu->addActions(items);
        // Read again at each opening, as the login setting can change outside the program.
        connect(menu, &QMenu::aboutToShow, this, [this] { refreshChecks(); });
    } else {
        // No menu bar in full screen: the same items in the context menu, their shortcuts on the window.
        window_->menuBar()->hide();
        window_->addActions(items);
        window_->setContextMenuPolicy(Qt::ActionsContextMenu);
    }
    refreshChecks();
}

// Gives the renderer one second chance: the first failure retries on a new context, the next one
// shuts the session down and opens the alert. The retry flag is not reset here, so a failure long
// after a successful retry is final too.
void ViewerAppDelegate::graphicsFailed(const std::string& failure) {
    // Failures reported after the alert is up are ignored, so a second box cannot open.
    if (graphicsAlertShown_) {
        return;
    }
    if (!contextRetried_) {
        contextRetried_ = true;
        Log::line("Renderer: trying once more on a new graphics context");
        window_->renderer()->retryOnNewContext();
        return;
    }
    graphicsAlertShown_ = true;
    const std::string text = GraphicsAlert::text(failure);
    Log::line(text);
    // As after a failed probe: no window and no session, only the alert, and the program ends with it.
    stopClient();
    if (streaming_.streaming()) {
        setStreaming(false);
    }
    window_->hide();
    GraphicsAlert::open(text);
}

// Sets the check marks from the real state rather than trusting the mark Qt flips on a click; if
// enabling the login item did not take, the mark goes back. setChecked does not emit triggered, so
// this does not call the toggles again.
void ViewerAppDelegate::refreshChecks() {
    statsAction_->setChecked(showStats_);
    if (loginAction_ != nullptr) {
        loginAction_->setChecked(services_.loginItem->isEnabled());
    }
}

void ViewerAppDelegate::showPreview(const std::string& name) {
    const PreviewState preview = PreviewState::of(name);
    // Set before the page goes up, so that the page's link probes see the pretended state.
    services_.links->setPretendBridgeOff(preview.pretendBridgeOff);
    StatusView& status = *window_->status();
    if (preview.clearSticky) {
        status.clearSticky();
    }
    // Content that is not a client state, such as the pairing code, has to go through show; the
    // shown flag can force that for a client state as well.
    if (const auto* state = std::get_if<ClientState>(&preview.content.value);
        state != nullptr && !preview.shown) {
        status.apply(*state);
    } else {
        status.show(preview.content);
    }
}

// Connects the renderer's two callbacks to the client. They hold it weakly, so the renderer does
// not prolong the client's life, and a late call finds nothing to lock and does nothing.
void ViewerAppDelegate::wireRenderer() {
    std::weak_ptr<ViewerAppDelegate> weak = weak_from_this();
    std::weak_ptr<VessaClient> client = client_;
    renderer_->onPresented = [client](const std::vector<std::uint32_t>& ids) {
        if (ids.empty()) {
            return;
        }
        if (auto live = client.lock()) {
            live->acknowledge(ids);
        }
    };
    renderer_->onRecycle = [client](std::shared_ptr<TileBuffer> buffer) {
        if (auto live = client.lock()) {
            // Read before the buffer is moved away; exact buffers go back to a pool of their own.
            const bool exact = buffer->exact;
            (exact ? live->exactPool() : live->pool()).give(std::move(buffer));
        }
    };
}

// May be called repeatedly: after graphicsFailed has stopped the client, the destructor's call
// merely clears the callbacks again. It also copes with a launch that ended before a renderer
// existed.
void ViewerAppDelegate::stopClient() {
    const auto unwire = [this] {
        if (renderer_ != nullptr) {
            renderer_->onPresented = nullptr;
            renderer_->onRecycle = nullptr;
        }
    };
    if (!client_) {
        unwire();
        return;
    }
    // Every call of the client into the delegate and the renderer runs on its queue, a reset handing
    // buffers back through onRecycle among them: once this work has run, none is under way and none can
    // start, so the callbacks are let go of there and not before. The main thread waits meanwhile, so no
    // draw pass calls them either.
    services_.clientQueue->sync([this, &unwire] {
        // stop runs while the renderer's callbacks are still attached, so buffers handed back
        // during it can still reach their pool.
        client_->stop();
        client_.reset();
        unwire();
    });
}

void ViewerAppDelegate::setStreaming(bool on) {
    streaming_.set(on, showStats_);
}

// Saves the wish at once, so it survives a restart. While no picture streams, the switch keeps the
// overlay hidden, and the wish takes effect at the next setStreaming.
void ViewerAppDelegate::toggleStats() {
    showStats_ = !showStats_;
    services_.settings->set("showStats", showStats_);
    streaming_.statsWanted(showStats_);
    refreshChecks();
}

void ViewerAppDelegate::toggleLogin() {
    if (services_.loginItem != nullptr) {
        services_.loginItem->setEnabled(!services_.loginItem->isEnabled());
    }
    refreshChecks();
}

// Reads the current screen's profile and offers it to the client. Called at launch, on a change of
// screen and on the profile watch's notice; repeats are cheap for the client because the offer
// drops them, though the profile is read each time.
void ViewerAppDelegate::sendColourProfile() {
    if (window_ == nullptr) {
        return;
    }
    QScreen* screen = window_->screen() != nullptr ? window_->screen() : QGuiApplication::primaryScreen();
    std::optional<std::string> screenName;
    // Stays empty when there is no screen or no matching monitor, which ofScreen takes as a screen
    // without a profile.
    std::vector<std::uint8_t> screenProfile;
    if (screen != nullptr) {
        screenName = screen->name().toStdString();
        // The property is per head, in the X server's order of active monitors, which need not be Qt's.
        if (const auto monitor = ScreenMonitor::of(*screen)) {
            screenProfile = ScreenProfile::read(monitor->head);
        }
    }
    // The renderer draws for the screen's own profile (none: sRGB), whatever stands in for it in the offer.
    if (colourOffer_.offer(ColourProfileOffer::ofScreen(std::move(screenName), screenProfile))) {
        // ofScreen worked on a copy, so this vector is still empty where sRGB was filled in for
        // the client.
        window_->renderer()->setScreenProfile(std::move(screenProfile));
    }
}

// Writes one line per interval and starts the counts afresh. They are touched on the main thread
// alone, so they need no lock.
void ViewerAppDelegate::writeStatistics() {
    std::optional<StatisticsLine::Sound> sound;
    if (services_.audio != nullptr) {
        if (const auto status = services_.audio->status()) {
            sound = StatisticsLine::Sound{status->bufferedMilliseconds, status->underruns};
        }
    }
    if (const auto line = StatisticsLine::of(statFrames_, statBytes_, sound)) {
        Log::line(*line);
    }
    // Cleared even when no line was written, so that bytes from an interval without pictures do
    // not inflate the next one.
    statFrames_ = 0;
    statBytes_ = 0;
}

// Sound and renderer are stopped right here on the client's queue, without waiting for the main
// thread; the widgets follow in the posted work, which takes its own copy of the state because the
// reference ends with this call.
void ViewerAppDelegate::clientState(const ClientState& state) {
    const bool stopped = state.is<ClientState::Stopped>();
    if (stopped) {
        if (services_.audio != nullptr) {
            services_.audio->stop();
        }
        renderer_->reset();
    }
    onMain([state, stopped](ViewerAppDelegate& self) {
        if (stopped) {
            self.setStreaming(false);
        }
        // Kept for the statistics overlay, which clientStats fills in later without being given
        // the host or link.
        if (const auto* streaming = std::get_if<ClientState::Streaming>(&state.value)) {
            self.streamHost_ = streaming->host;
            self.streamLink_ = streaming->link;
        }
        self.window_->status()->apply(state);
    });
}

// The renderer gets the new configuration before the frames that follow on the same queue. The
// size is remembered for the overlay, and streaming goes on from the main thread.
void ViewerAppDelegate::clientConnected(const StreamConfig& config, const std::string&) {
    renderer_->setPendingConfig(config);
    onMain([size = ViewerOptions::Size{config.width, config.height}](ViewerAppDelegate& self) {
        self.streamSize_ = size;
        self.setStreaming(true);
    });
}

// Tears down like a stop but leaves the status page's content alone; the page becomes visible
// again through setStreaming.
void ViewerAppDelegate::clientDisconnected(const std::string&) {
    if (services_.audio != nullptr) {
        services_.audio->stop();
    }
    renderer_->reset();
    onMain([](ViewerAppDelegate& self) { self.setStreaming(false); });
}

void ViewerAppDelegate::clientPairing(const std::string& code, const std::string& hostName) {
    onMain([code, hostName](ViewerAppDelegate& self) {
        // Clears first, as a sticky error page could otherwise keep the code from being seen.
        self.window_->status()->clearSticky();
        self.window_->status()->show(StatusContent::Code{code, hostName});
    });
}

void ViewerAppDelegate::clientReceived(DecodedFrame frame) {
    // Format and size are read before the frame is moved into the renderer.
    const bool picture = frame.format == TileFormat::bc7;
    const auto bytes = static_cast<std::int64_t>(frame.byteCount);
    renderer_->appendPendingFrame(std::move(frame));
    onMain([picture, bytes](ViewerAppDelegate& self) {
        // Frames in other formats add to the bytes but not to the frame rate: one bc7 frame and
        // one other count as 1 frame and the bytes of both.
        if (picture) {
            ++self.statFrames_;
        }
        self.statBytes_ += bytes;
    });
}

void ViewerAppDelegate::clientReceived(const CursorImage& image) {
    renderer_->setPendingCursorImage(image);
}

void ViewerAppDelegate::clientReceivedCursor(const CursorState& cursor) {
    renderer_->setCursor(cursor);
}

void ViewerAppDelegate::clientReceivedAudioFormat(const AudioFormat& format) {
    if (services_.audio != nullptr) {
        services_.audio->configure(format);
    }
}

void ViewerAppDelegate::clientReceivedAudio(const std::vector<std::uint8_t>& samples) {
    if (services_.audio != nullptr) {
        services_.audio->enqueue(samples);
    }
}

void ViewerAppDelegate::clientReceivedVolume(const AudioVolume& volume) {
    if (services_.audio != nullptr) {
        // Muting overrides the gain sent with it: muted at 0.8 still gives 0.
        services_.audio->setTargetGain(volume.muted ? 0.0F : volume.gain);
    }
}

// Shows the updating page and starts the install, unless the updater would not attempt this build.
// The page is posted before install is called, so that a quick failure is posted after it.
void ViewerAppDelegate::clientReceivedUpdate(std::uint32_t build, std::vector<std::uint8_t> zip) {
    Log::line("Update: host offers build " + std::to_string(build) + ", this is build " +
              std::to_string(services_.build));
    // Only an attempt that will really run gets the updating page, which otherwise would promise an
    // update that is not happening.
    if (services_.updater == nullptr || !services_.updater->willAttempt(build)) {
        return;
    }
    onMain([](ViewerAppDelegate& self) { self.window_->status()->show(StatusContent::Updating{}); });
    services_.updater->install(
        build, std::move(zip), [weak = weak_from_this()](std::optional<std::string> failure) {
            if (!failure) {
                return;
            }
            Log::line("Update: " + *failure);
            if (auto self = weak.lock()) {
                self->onMain([reason = *failure](ViewerAppDelegate& delegate) {
                    delegate.window_->status()->show(StatusContent::UpdateFailed{reason});
                });
            }
        });
}

void ViewerAppDelegate::clientStats(const ViewerStats& stats) {
    std::optional<StatsText::Sound> sound;
    if (services_.audio != nullptr) {
        if (const auto status = services_.audio->status()) {
            sound = StatsText::Sound{status->bufferedMilliseconds, status->underruns};
        }
    }
    const Renderer::TileCounts counts = renderer_->tileCounts();
    // 30 exact tiles of 120 give 0.25. With no mask tiles the ratio is 0, which avoids dividing by
    // zero and reaches the overlay as an absent value.
    const double ratio = counts.maskTiles >= 1
                             ? static_cast<double>(counts.exactTiles) / static_cast<double>(counts.maskTiles)
                             : 0.0;
    onMain([stats, sound, ratio](ViewerAppDelegate& self) {
        // Read inside the posted work, because the stream's size, host and link belong to the main
        // thread.
        std::optional<StatsText::PictureSize> size;
        if (self.streamSize_) {
            size = StatsText::PictureSize{self.streamSize_->width, self.streamSize_->height};
        }
        self.window_->overlay()->update(stats, size, self.streamLink_, self.streamHost_, sound,
                                        ratio > 0 ? std::optional<double>(ratio) : std::nullopt);
        // Placed again because new text can change the overlay's size.
        self.window_->placeOverlay();
    });
}

// The client's log messages are dropped.
void ViewerAppDelegate::clientLog(const std::string&) {}

} // namespace kestrova
