// The host program: shows this computer's screen on a viewer.

#include "core/platform/Brand.h"
#include "core/platform/BundleIdentifier.h"
#include "core/platform/Log.h"
#include "host/app/BuildInfo.h"
#include "host/app/DialogConfirmer.h"
#include "host/app/PairingDialog.h"
#include "host/app/PairingDialogPresenter.h"
#include "host/app/StandardHostPlatform.h"
#include "host/app/shell/DarkPalette.h"
#include "host/app/shell/HostAppDelegate.h"
#include "host/app/shell/HostCommandLine.h"
#include "host/app/shell/InterfaceRenderer.h"
#include "host/app/shell/QtTrayItem.h"
#include "host/app/shell/SingleInstance.h"
#include "host/controller/HostControllerPort.h"
#include "host/controller/standard/StandardControllerParts.h"
#include "os/display/XcbMonitors.h"
#include "os/qtloop/QtMainQueue.h"
#include "os/qtloop/QuitSignals.h"
#include "os/settings/Arguments.h"
#include "os/sleep/LogindSleepWatch.h"
#include "os/standard/Standard.h"
#include "os/standard/StandardSettings.h"
#include "os/x11/XcbConnection.h"

#include <QApplication>
#include <QMessageBox>
#include <QRect>
#include <QStyleFactory>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <xcb/xcb.h>

using namespace kestrova;

namespace {

// A variable that is set but empty counts as not set.
bool set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Whether a compositing manager runs on the display, so that windows may be see-through.
bool compositorRuns(const XcbConnection& x) {
    // By convention a compositing manager owns this selection for screen 0, so having an owner
    // means that one runs.
    const xcb_atom_t selection = x.atom("_NET_WM_CM_S0");
    if (selection == XCB_ATOM_NONE) {
        return false;
    }
    // A failed request gives a null reply, which counts as no compositor. The reply belongs to the
    // caller and is released with free(), which accepts null.
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(x.get(), xcb_get_selection_owner(x.get(), selection), nullptr);
    const bool owned = reply != nullptr && reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
}

// The area of the display the host counts as the user's main one, read now.
std::optional<QRect> mainDisplayArea(const XcbConnection& x) {
    // The displays are asked for on each call, so a change of layout since launch is seen. Nothing
    // is returned when the query fails or no online display is marked as main.
    const auto displays = XcbMonitors::query(x);
    if (!displays) {
        return std::nullopt;
    }
    for (const DisplayInfo& display : *displays) {
        if (display.isMain && display.online) {
            return QRect(static_cast<int>(display.bounds.x), static_cast<int>(display.bounds.y),
                         static_cast<int>(display.bounds.width), static_cast<int>(display.bounds.height));
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    Log::makeStdoutLineBuffered();
    // The host's switches come from the command line only.
    const Arguments arguments(argc, argv);
    const HostCommandLine line = HostCommandLine::read(arguments);

    // Handled before any display is touched, so the login item can be turned off where no X server
    // is running. The settings are opened first, as in a normal start.
    if (line.mode == HostCommandLine::Mode::removeLoginItem) {
        StandardSettings::open(BundleIdentifier::host, arguments);
        HostCommandLine::removeLoginItem(Standard::loginItem());
        return 0;
    }

    // The platform is chosen before the application object exists: Qt ends the process when it cannot
    // reach the one it was given.
    bool compositing = false;
    // Kept to read the displays from the main thread.
    std::optional<XcbConnection> x;
    if (line.mode == HostCommandLine::Mode::renderInterface) {
        // Drawing needs no X server. Offscreen is chosen only when neither a display nor a Qt
        // platform was given, so a platform the user picked is kept.
        if (!set("DISPLAY") && !set("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    } else {
        // Trying the connection here lets a missing display end in a log line and status 1 rather
        // than in Qt ending the process.
        x = XcbConnection::open({});
        if (!x) {
            Log::line(
                std::string(Brand::hostApp) + " needs an X11 display: " +
                (set("DISPLAY") ? "the X server named by DISPLAY cannot be reached" : "DISPLAY is not set"));
            return 1;
        }
        compositing = compositorRuns(*x);
        // Replaces whatever platform the environment names, as a normal start has just been shown
        // to have a reachable X server.
        qputenv("QT_QPA_PLATFORM", "xcb");
    }

    QApplication application(argc, argv);
    // Qt has set the user's locale; numbers in log lines are written with "." whatever it is.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(darkPalette());
    QApplication::setApplicationName(QString::fromUtf8(Brand::hostApp.data()));
    // The host lives in the tray: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // Leaves before the settings are opened and the instance is claimed, so the interface can be
    // drawn while a host is running, without disturbing it.
    if (line.mode == HostCommandLine::Mode::renderInterface) {
        return InterfaceRenderer::run(line.folder);
    }

    StandardSettings::open(BundleIdentifier::host, arguments);

    std::string why;
    const auto runtime = SingleInstance::runtimeFolder(std::getenv("XDG_RUNTIME_DIR"),
                                                       std::filesystem::temp_directory_path(), &why);
    std::unique_ptr<SingleInstance> instance;
    if (runtime) {
        instance =
            std::make_unique<SingleInstance>(*runtime, std::string(BundleIdentifier::host) + ".instance");
        switch (instance->claim()) {
        // The running host has been told by now, so this start ends with success before it makes a
        // controller or a tray item.
        case SingleInstance::Role::second:
            Log::line(std::string(Brand::hostApp) + " is already running; it was asked to show its settings");
            return 0;
        // Not being able to claim the place does not stop the host: it logs the reason and starts
        // anyway, without the check for a second one. The same holds when there is no usable
        // runtime folder.
        case SingleInstance::Role::failed:
            Log::line("Could not make sure only one host runs: " + instance->failure());
            break;
        case SingleInstance::Role::first:
            break;
        }
    } else {
        Log::line("Could not make sure only one host runs: " + why);
    }

    // These objects are handed to the delegate as bare pointers. They are declared before it and
    // live until main returns, while the delegate is destroyed explicitly before that.
    QtMainQueue mainQueue;
    StandardHostPlatform platform;
    DialogConfirmer confirmer;
    PairingDialogPresenter presenter;
    LogindSleepWatch sleep(mainQueue, std::string(Brand::hostApp),
                           "Telling the iMac goodbye before the system sleeps");
    // Made with the controller and kept as long as it lives.
    std::unique_ptr<StandardControllerParts> parts;

    HostAppDelegate::Services services;
    services.platform = &platform;
    services.confirmer = &confirmer;
    services.presenter = &presenter;
    services.settings = &StandardSettings::get();
    services.main = &mainQueue;
    services.loginItem = &Standard::loginItem();
    services.sleep = &sleep;
    services.carryOver = [] { Standard::carryOverSettings({"playSoundOnViewer"}, "local.vessa.host"); };
    // The parts are stored in main's variable before the controller is built from their deps(), so
    // they outlive the call. If making either one throws, the exception goes on to the delegate,
    // which shows its text.
    services.makeController = [&parts, &mainQueue]() -> std::unique_ptr<AppController> {
        parts = std::make_unique<StandardControllerParts>(mainQueue);
        return std::make_unique<HostControllerPort>(HostController::make(parts->deps()));
    };
    services.makeTray = [] { return std::make_unique<QtTrayItem>(); };
    services.endEventLoop = [] { QApplication::quit(); };
    services.build = BuildInfo::build();
    services.signatureSummary = [] { return Standard::codeSignature().summary(); };
    services.compositing = compositing;
    // Holds the connection by reference and queries it only when called; x stays open until main
    // returns.
    services.mainDisplay = [&x] { return x ? mainDisplayArea(*x) : std::nullopt; };

    auto delegate = std::make_unique<HostAppDelegate>(services);
    // The callbacks capture the delegate's variable, not the object, so they are valid only while
    // it holds one. Both are in place before launch(), so a quit signal or a later start has
    // somewhere to go from the beginning.
    QuitSignals quitSignals([&delegate] { delegate->requestQuit(); });
    if (instance) {
        instance->onReopen = [&delegate] { delegate->reopen(); };
    }
    delegate->launch();
    // Runs until the delegate calls endEventLoop, which it does once the controller has said its
    // goodbye.
    const int status = QApplication::exec();
    if (instance) {
        // Cleared before the delegate goes, because the callback would otherwise reach through an
        // empty pointer.
        instance->onReopen = nullptr;
    }
    // The order matters: the delegate owns the controller, and the controller was built on the
    // parts, so the delegate goes first and the parts after it.
    delegate.reset();
    parts.reset();
    return status;
}
