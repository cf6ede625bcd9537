#pragma once

#include "host/app/AppController.h"
#include "host/app/PairingPrompt.h"
#include "host/session/HostStatus.h"
#include "os/dispatch/Cancellable.h"
#include "os/dispatch/Queue.h"

#include <QObject>
#include <QRect>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QScreen;

namespace kestrova {

class Confirmer;
class HostModel;
class HostPlatform;
class LoginItem;
class PairingPresenter;
class Settings;
class SettingsWindow;
class SleepWatch;
class StatusPanel;
class TrayItem;

// The host program around its controller: builds the object graph once at launch in a fixed order and
// keeps it for the life of the process, keeps the tray item in step with the status, wires the
// controller to the interface model and the pairing prompt, forwards sleep and wake, opens the setup
// guide when it should, and makes quitting wait for the controller's goodbye.
//
// Main thread only. The controller's callbacks, the sleep reports and the tray's clicks hold the
// delegate weakly. Quitting has one path (requestQuit) whatever asked for it, and ends the event loop
// at most once.
class HostAppDelegate final : public QObject {
public:
    // What the program hands in; every pointer outlives the delegate.
    struct Services {
        HostPlatform* platform = nullptr;
        Confirmer* confirmer = nullptr;
        PairingPresenter* presenter = nullptr;
        Settings* settings = nullptr;
        Queue* main = nullptr;
        // Absent: no login item is turned on by itself.
        LoginItem* loginItem = nullptr;
        // Absent: sleep is not watched.
        SleepWatch* sleep = nullptr;
        // Copies the settings the former program kept.
        std::function<void()> carryOver;
        // Makes the controller, not yet started; throws when it cannot (the text is shown).
        std::function<std::unique_ptr<AppController>()> makeController;
        std::function<std::unique_ptr<TrayItem>()> makeTray;
        // Ends the event loop; called once.
        std::function<void()> endEventLoop;
        std::optional<std::string> build;
        std::function<std::string()> signatureSummary;
        // Whether a compositor draws see-through windows.
        bool compositing = true;
        // Where the display the host counts as the user's main one is (never a virtual display of ours),
        // read when a window of ours first opens; absent or nothing: not known.
        std::function<std::optional<QRect>()> mainDisplay;
    };

    // How long after launch a tray may still appear before the panel opens as an ordinary window, and how
    // often it is looked for.
    static constexpr double trayWait = 10;
    static constexpr double trayCheckInterval = 0.5;
    // After that, a tray that comes later (a panel started or restarted) is still looked for, less often.
    static constexpr double lateTrayCheckInterval = 2;

    explicit HostAppDelegate(Services services);
    ~HostAppDelegate() override;
    HostAppDelegate(const HostAppDelegate&) = delete;
    HostAppDelegate& operator=(const HostAppDelegate&) = delete;

    // The launch sequence; once.
    void launch();

    void updateIcon(const HostStatus& status);
    // The tray item's click.
    void togglePanel();
    // A later start of the program asked this one to show itself: the settings where a tray holds the
    // panel, else the panel's window.
    void reopen();
    // The one way out: the panel's button, Ctrl+Q and the quit signals all come here.
    void requestQuit();

    AppController* controller() const { return controller_.get(); }
    const std::optional<std::string>& startError() const { return startError_; }
    HostModel* model() const { return model_.get(); }
    StatusPanel* panel() const { return panel_.get(); }
    SettingsWindow* settingsWindow() const { return settings_.get(); }
    TrayItem* tray() const { return tray_.get(); }
    PairingPrompt& pairingPrompt() { return pairingPrompt_; }
    bool quitting() const { return quitting_; }

private:
    void wireController();
    void watchSleep();
    void placeTray();
    void noTray();
    void watchForLateTray();
    // Without a tray: brings the panel's window back when nothing of the program is on screen any more.
    void keepAWindow();
    // Whether the keyboard is with one of our windows or dialogs, which a fallback window must not take.
    bool keyboardBusy() const;
    void sleepReport(bool sleeping);
    // Where the settings and the panel's window open when nothing places them.
    QScreen* openingScreen() const;
    void finishQuit();

    Services services_;
    std::unique_ptr<AppController> controller_;
    std::optional<std::string> startError_;
    std::unique_ptr<HostModel> model_;
    std::unique_ptr<StatusPanel> panel_;
    std::unique_ptr<SettingsWindow> settings_;
    std::unique_ptr<TrayItem> tray_;
    PairingPrompt pairingPrompt_;
    Cancellable trayCheck_;
    double trayWaited_ = 0;
    bool quitting_ = false;
    bool ended_ = false;
};

} // namespace kestrova
