// The viewer program: shows the host's picture on this computer's screen.

#include "core/platform/Brand.h"
#include "core/platform/BundleIdentifier.h"
#include "core/platform/Log.h"
#include "os/audio/PulseSoundOutput.h"
#include "os/computername/SystemComputerName.h"
#include "os/crypto/Crypto.h"
#include "os/dispatch/MonotonicClock.h"
#include "os/dispatch/SerialQueue.h"
#include "os/dispatch/ThreadPool.h"
#include "os/dnssd/AvahiBrowser.h"
#include "os/dnssd/NetworkConnections.h"
#include "os/net/InterfaceFacts.h"
#include "os/process/ReadySignal.h"
#include "os/process/SelfExecutable.h"
#include "os/qtloop/QtMainQueue.h"
#include "os/qtloop/QuitSignals.h"
#include "os/settings/Arguments.h"
#include "os/standard/Standard.h"
#include "os/standard/StandardSettings.h"
#include "os/wakelock/ScreenSaverWakeLock.h"
#include "viewer/app/BlankPointer.h"
#include "viewer/app/GraphicsAlert.h"
#include "viewer/app/ViewerAppDelegate.h"
#include "viewer/app/ViewerWindow.h"
#include "viewer/audio/AudioPlayer.h"
#include "viewer/audio/DetachedSoundOutput.h"
#include "viewer/renderer/GlProbe.h"
#include "viewer/renderer/RendererWidget.h"
#include "viewer/update/Relaunch.h"
#include "viewer/update/SelfUpdater.h"

#include <QApplication>
#include <QStyleFactory>
#include <QSurfaceFormat>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <clocale>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kestrova;

namespace {

// Tells the build that started this one on trial (after an update) that its window shows.
void sayWhenShown(QApplication& application, ViewerAppDelegate& delegate, ReadySignal& ready) {
    auto* check = new QTimer(&application);
    check->setInterval(50);
    QObject::connect(check, &QTimer::timeout, check, [&delegate, &ready, check] {
        const QWindow* shown = delegate.window() != nullptr ? delegate.window()->windowHandle() : nullptr;
        if (shown != nullptr && shown->isExposed()) {
            ready.send();
            check->stop();
        }
    });
    check->start();
}

// The program until its event loop has ended and every part of it is gone (its sockets closed); `update`
// is then the new build to start, if the updater put one in place.
int runViewer(int argc, char** argv, std::optional<ReadySignal>& ready,
              std::shared_ptr<PendingUpdate>& update) {
    StandardSettings::open(BundleIdentifier::viewer, Arguments(argc, argv));
    Standard::carryOverSettings({"showStats"}, "local.vessa.viewer");

    // Every context of the process asks for what the renderer needs, the probe's included.
    QSurfaceFormat::setDefaultFormat(RendererWidget::surfaceFormat());
    QApplication application(argc, argv);
    // Qt has set the user's locale; numbers in log lines are written with "." whatever it is.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setApplicationName(QStringLiteral("Kestrova Viewer"));

    QuitSignals quitSignals;
    QtMainQueue mainQueue;
    MonotonicClock clock;
    SerialQueue clientQueue(VessaClient::queueName);
    ThreadPool decoders(static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2U, 8U)),
                        "vessa.viewer.decode");
    InterfaceFacts interfaces;
    LocalLinks links;
    SystemComputerName computerName;
    BlankPointer pointer;
    ScreenSaverWakeLock wakeLock(std::string(Brand::viewerApp),
                                 std::string(Brand::viewerApp) + " is showing your Mac\u2019s display");
    AudioPlayer audio(std::make_unique<DetachedSoundOutput>(
        std::make_unique<PulseSoundOutput>(std::string(Brand::viewerApp))));
    Relaunch relaunch;
    relaunch.onRequest = [] { QApplication::quit(); };
    SelfUpdater updater(SelfUpdater::standard(mainQueue, [&relaunch](std::shared_ptr<PendingUpdate> pending) {
        relaunch.request(std::move(pending));
    }));

    ViewerAppDelegate::Services services;
    services.settings = &StandardSettings::get();
    services.main = &mainQueue;
    services.clientQueue = &clientQueue;
    services.clock = &clock;
    services.wakeLock = &wakeLock;
    services.pointer = &pointer;
    services.links = &links;
    services.audio = &audio;
    services.loginItem = &Standard::loginItem();
    services.updater = &updater;
    services.build = SelfUpdater::currentBuild();
    services.computerName = [&computerName] { return computerName.current(); };
    services.signatureSummary = [] { return Standard::codeSignature().summary(); };
    services.probeGraphics = [] { return GlProbe::run(); };
    services.makeClient = [&](const ViewerOptions& options, const Hello& hello) {
        VessaClient::Environment environment;
        environment.clock = &clock;
        environment.crypto = &systemCrypto();
        environment.parallel = &decoders;
        environment.makeConnection = &NetworkConnections::make;
        environment.makeBrowser = AvahiBrowser::maker();
        environment.interfaces = &interfaces;
        auto store = Standard::pairingStore(std::string(BundleIdentifier::viewer) + ".pairing",
                                            "Kestrova Viewer pairing key", "pairedHosts");
        return VessaClient::make(clientQueue, options.clientOptions(), hello, std::move(store), environment);
    };

    auto delegate = ViewerAppDelegate::make(ViewerOptions::load(StandardSettings::get()), services);
    if (const auto failure = delegate->launch()) {
        Log::line(*failure);
        GraphicsAlert::open(*failure);
        const int status = QApplication::exec();
        return status == 0 ? 1 : status;
    }
    if (ready) {
        sayWhenShown(application, *delegate, *ready);
    }
    int status = QApplication::exec();
    delegate->stopClient();
    if (delegate->endedByGraphics()) {
        status = status == 0 ? 1 : status;
    }
    delegate.reset();
    update = relaunch.requested();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    Log::makeStdoutLineBuffered();
    // Kept before Qt takes its own arguments out of argv: a new build gets them all again.
    const std::vector<std::string> arguments(argv, argv + argc);
    // Before anything of this build runs: it may be one that failed to start after an update, whose
    // previous build an earlier run could not put back.
    const auto program = SelfExecutable::path();
    if (const auto ended = Relaunch::finishRollBack(
            Standard::selfStaticCode(), program ? program->filename().string() : std::string(), arguments)) {
        return *ended;
    }
    std::optional<ReadySignal> ready = ReadySignal::take(Relaunch::readyVariable);
    std::shared_ptr<PendingUpdate> update;
    const int status = runViewer(argc, argv, ready, update);
    if (update) {
        return Relaunch::run(*update, arguments);
    }
    return status;
}
