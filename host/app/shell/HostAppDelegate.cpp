/*
 * Starts the host program and joins its parts: controller, model, status panel, settings window,
 * tray icon, pairing prompt and sleep watch. launch() builds them in order of dependence and
 * starts the controller once everything its callbacks touch exists. From then on status reports go
 * to the model and the icon, and pairing requests go to the prompt and back as answers. Without a
 * tray the panel becomes an ordinary window, and keepAWindow() brings it back when nothing else is
 * open. Quitting runs once, from requestQuit() through the controller to finishQuit().
 */
#include "host/app/shell/HostAppDelegate.h"

#include "core/platform/Log.h"
#include "core/platform/LoginItem.h"
#include "host/app/HostModel.h"
#include "host/app/HostPlatform.h"
#include "host/app/OpeningScreen.h"
#include "host/app/SettingsWindow.h"
#include "host/app/StatusPanel.h"
#include "host/app/shell/LaunchFacts.h"
#include "host/app/shell/TrayItem.h"
#include "host/app/shell/TrayLook.h"
#include "os/settings/Settings.h"
#include "os/sleep/SleepWatch.h"

#include <QApplication>
#include <QCursor>
#include <QKeySequence>
#include <QPointer>
#include <QShortcut>
#include <exception>

namespace kestrova {

// The prompt is built from services_, so services_ must be declared before it, and the presenter
// must not be null.
HostAppDelegate::HostAppDelegate(Services services)
    : services_(std::move(services)), pairingPrompt_(*services_.presenter) {}

// A QPointer to this object turns null only in QObject's destructor, after the members are gone.
// The timer and the sleep hook are therefore stopped here first.
HostAppDelegate::~HostAppDelegate() {
    trayCheck_.cancel();
    if (services_.sleep != nullptr) {
        services_.sleep->onPrepareForSleep = nullptr;
    }
}

void HostAppDelegate::launch() {
    if (services_.carryOver) {
        services_.carryOver();
    }
    if (services_.loginItem != nullptr) {
        services_.loginItem->enableOnFirstRun();
    }
    // Taken once, before anything could change it; later changes reach the model through refresh().
    const bool captureAllowed = services_.platform->screenCaptureAllowed();
    Log::line(LaunchFacts::startLine(services_.build,
                                     services_.signatureSummary ? services_.signatureSummary() : "unsigned",
                                     captureAllowed));
    // An X11 session needs no permission to be asked for; a session that cannot be captured is explained
    // by the setup guide, which opens below.
    try {
        // A failed start does not end the launch: the model gets a null controller and the error
        // text, and the windows and tray are still made. Later code tests controller_ before using
        // it.
        controller_ = services_.makeController();
    } catch (const std::exception& error) {
        Log::line(std::string("Could not start: ") + error.what());
        startError_ = LaunchFacts::startError(error.what());
        controller_.reset();
    }

    model_ = std::make_unique<HostModel>(
        HostModel::Services{*services_.platform, *services_.confirmer, controller_.get(), nullptr},
        startError_);
    panel_ = std::make_unique<StatusPanel>(*model_, services_.compositing);
    settings_ = std::make_unique<SettingsWindow>(*model_);
    panel_->openingScreen = [this] { return openingScreen(); };
    settings_->openingScreen = [this] { return openingScreen(); };
    QPointer<HostAppDelegate> weak(this);
    model_->onClosePanel = [weak] {
        // A panel that is the program's only window stays open beside what it opened.
        if (weak && !weak->panel_->isOrdinaryWindow()) {
            weak->panel_->close();
        }
    };
    model_->onShowSettings = [weak](HostSection section) {
        if (weak) {
            weak->settings_->show(section);
        }
    };
    panel_->onQuit = [weak] {
        if (weak) {
            weak->requestQuit();
        }
    };
    settings_->onHidden = [weak] {
        if (weak) {
            weak->keepAWindow();
        }
    };
    // The shortcut belongs to the settings window, and with Qt's default context it works while
    // that window is active.
    auto* quitKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), settings_.get());
    connect(quitKey, &QShortcut::activated, this, [this] { requestQuit(); });

    tray_ = services_.makeTray();
    tray_->onToggle = [weak] {
        if (weak) {
            weak->togglePanel();
        }
    };
    placeTray();
    // Gives the icon a look before the first status report arrives.
    updateIcon(HostStatus{});

    if (controller_) {
        wireController();
    }
    watchSleep();

    // A missing setting counts as not shown yet. The flag is stored before the window opens, so
    // the next launch reads true.
    const bool shownBefore = services_.settings->boolean(LaunchFacts::setupGuideShownKey).value_or(false);
    if (LaunchFacts::opensSetupGuide(shownBefore, captureAllowed)) {
        services_.settings->set(LaunchFacts::setupGuideShownKey, true);
        settings_->show(HostSection::setup);
    }
}

// Fills in the callbacks and then starts the controller with them. It needs model_, panel_ and
// tray_, so launch() calls it after they are made.
void HostAppDelegate::wireController() {
    QPointer<HostAppDelegate> weak(this);
    AppController::Callbacks callbacks;
    callbacks.onStatus = [weak](const HostStatus& status) {
        if (weak) {
            weak->model_->show(status);
            weak->updateIcon(status);
        }
    };
    callbacks.onPairingRequest = [weak](const VessaServer::PairingRequest& request) {
        if (!weak) {
            return;
        }
        if (!weak->panel_->isOrdinaryWindow()) {
            weak->panel_->close();
        }
        // The answer may come after this call has returned, so the lambda keeps a copy of the id
        // and not the request reference.
        const int id = request.id;
        weak->pairingPrompt_.ask(request, [weak, id](bool accepted) {
            if (!weak) {
                return;
            }
            if (weak->controller_) {
                weak->controller_->answerPairing(id, accepted);
            }
            // A newly paired viewer is listed at once.
            weak->model_->refresh();
            weak->keepAWindow();
        });
    };
    callbacks.onPairingCancelled = [weak](int pairingId) {
        if (!weak) {
            return;
        }
        // Read before cancel(), which can change the current question. If 7 was on screen and 8
        // takes its place, current() is not empty and no other window is needed; a request that
        // was not on screen changes nothing here either.
        const bool onScreen = weak->pairingPrompt_.current() == pairingId;
        weak->pairingPrompt_.cancel(pairingId);
        // A question the viewer withdrew ends like an answered one: it leaves a window.
        if (onScreen && !weak->pairingPrompt_.current()) {
            weak->keepAWindow();
        }
    };
    controller_->start(std::move(callbacks));
}

void HostAppDelegate::watchSleep() {
    if (services_.sleep == nullptr) {
        return;
    }
    QPointer<HostAppDelegate> weak(this);
    services_.sleep->onPrepareForSleep = [weak](bool sleeping) {
        if (weak) {
            weak->sleepReport(sleeping);
        }
    };
    // start() returns a reason when it fails. That is only logged, and the program runs on without
    // sleep reports.
    if (const auto why = services_.sleep->start()) {
        Log::line("Sleep and wake are not watched (" + *why + ")");
    }
}

// Before sleep, the inhibitor is released only when the controller reports that it is ready, or at
// once when there is no controller. After waking it is taken again, so that the next sleep waits
// in the same way.
void HostAppDelegate::sleepReport(bool sleeping) {
    SleepWatch& sleep = *services_.sleep;
    if (!sleeping) {
        if (controller_) {
            controller_->didWake();
        }
        sleep.takeInhibitor();
        return;
    }
    if (!controller_) {
        sleep.releaseInhibitor();
        return;
    }
    QPointer<HostAppDelegate> weak(this);
    controller_->prepareForSleep([weak] {
        if (weak && weak->services_.sleep != nullptr) {
            weak->services_.sleep->releaseInhibitor();
        }
    });
}

// Shows the icon at once if there is a tray, otherwise polls until one appears or trayWait is used
// up.
void HostAppDelegate::placeTray() {
    if (tray_->trayAvailable()) {
        tray_->show();
        return;
    }
    // A tray may come up a little after the session starts the program.
    QPointer<HostAppDelegate> weak(this);
    trayCheck_ = services_.main->repeating(trayCheckInterval, trayCheckInterval, [weak] {
        if (!weak) {
            return;
        }
        // Adds up timer intervals, not measured time, so late ticks make the wait longer.
        weak->trayWaited_ += trayCheckInterval;
        if (weak->tray_->trayAvailable()) {
            weak->trayCheck_.cancel();
            weak->tray_->show();
        } else if (weak->trayWaited_ >= trayWait) {
            // Cancelled before noTray(), which stores the next timer in trayCheck_; cancelling
            // afterwards would stop that new one.
            weak->trayCheck_.cancel();
            weak->noTray();
        }
    });
}

void HostAppDelegate::noTray() {
    Log::line("No system tray: the status panel opens as a window");
    model_->refresh();
    panel_->showAsWindow(!keyboardBusy());
    watchForLateTray();
}

// Keeps polling without a time limit, at its own interval. The panel is left as it is when the
// tray appears; only the icon is added.
void HostAppDelegate::watchForLateTray() {
    QPointer<HostAppDelegate> weak(this);
    trayCheck_ = services_.main->repeating(lateTrayCheckInterval, lateTrayCheckInterval, [weak] {
        if (weak && weak->tray_->trayAvailable()) {
            weak->trayCheck_.cancel();
            Log::line("A system tray appeared: the status panel's icon is in it");
            weak->tray_->show();
        }
    });
}

QScreen* HostAppDelegate::openingScreen() const {
    return OpeningScreen::find(services_.mainDisplay ? services_.mainDisplay() : std::nullopt,
                               QCursor::pos());
}

// True while a window of this program is active, the settings window is visible or a pairing
// question is open. noTray() and keepAWindow() use it to tell the panel whether the keyboard is
// free.
bool HostAppDelegate::keyboardBusy() const {
    return QApplication::activeModalWidget() != nullptr || QApplication::activeWindow() != nullptr ||
           settings_->isVisible() || pairingPrompt_.current().has_value();
}

// Acts only when the panel is an ordinary window, because there is then no tray panel to fall back
// on. For example, hiding the settings while the panel is closed shows the panel again. During a
// quit it does nothing, so closing windows cannot bring the panel back.
void HostAppDelegate::keepAWindow() {
    if (quitting_ || !panel_->isOrdinaryWindow() || panel_->isVisible() || settings_->isVisible() ||
        pairingPrompt_.current().has_value()) {
        return;
    }
    panel_->showAsWindow(!keyboardBusy());
}

void HostAppDelegate::updateIcon(const HostStatus& status) {
    const TrayLook look = TrayLook::of(status);
    tray_->setDimmed(look.dimmed);
    tray_->setToolTip(look.toolTip);
}

// The model is refreshed first so that the panel opens with current facts. An ordinary window is
// only shown, not toggled away.
void HostAppDelegate::togglePanel() {
    model_->refresh();
    if (panel_->isOrdinaryWindow()) {
        panel_->showAsWindow();
        return;
    }
    panel_->toggle(tray_->geometry());
}

// With a tray panel the settings open at the model's current section; otherwise the panel window
// itself comes back.
void HostAppDelegate::reopen() {
    if (panel_->isOrdinaryWindow()) {
        model_->refresh();
        panel_->showAsWindow();
        return;
    }
    settings_->show(model_->section());
}

void HostAppDelegate::requestQuit() {
    if (quitting_) {
        return;
    }
    // Set before the controller is asked, so a second request during its preparation is ignored
    // and keepAWindow() stays quiet.
    quitting_ = true;
    if (!controller_) {
        finishQuit();
        return;
    }
    QPointer<HostAppDelegate> weak(this);
    controller_->prepareToQuit([weak] {
        if (weak) {
            weak->finishQuit();
        }
    });
}

// ended_ lets the event loop hook run once, even if the controller reports ready more than once.
void HostAppDelegate::finishQuit() {
    if (ended_) {
        return;
    }
    ended_ = true;
    if (services_.endEventLoop) {
        services_.endEventLoop();
    }
}

} // namespace kestrova
