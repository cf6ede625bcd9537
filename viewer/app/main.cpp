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
#include "os/qtloop/QtMainQueue.h"
#include "os/qtloop/QuitSignals.h"
#include "os/settings/Arguments.h"
#include "os/standard/Standard.h"
#include "os/standard/StandardSettings.h"
#include "os/wakelock/ScreenSaverWakeLock.h"
#include "viewer/app/BlankPointer.h"
#include "viewer/app/ViewerAppDelegate.h"
#include "viewer/audio/AudioPlayer.h"
#include "viewer/renderer/GlProbe.h"
#include "viewer/renderer/RendererWidget.h"
#include "viewer/update/Relaunch.h"
#include "viewer/update/SelfUpdater.h"

#include <QApplication>
#include <QMessageBox>
#include <QStyleFactory>
#include <QSurfaceFormat>
#include <algorithm>
#include <clocale>
#include <memory>
#include <string>
#include <thread>

using namespace kestrova;

int main(int argc, char** argv) {
    Log::makeStdoutLineBuffered();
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
    AudioPlayer audio(std::make_unique<PulseSoundOutput>(std::string(Brand::viewerApp)));
    Relaunch relaunch;
    relaunch.onRequest = [] { QApplication::quit(); };
    SelfUpdater updater(SelfUpdater::standard(
        mainQueue, [&relaunch](const std::filesystem::path& executable) { relaunch.request(executable); }));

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
    int status = 0;
    if (const auto failure = delegate->launch()) {
        Log::line(*failure);
        auto* alert = new QMessageBox(QMessageBox::Critical, QStringLiteral("Kestrova Viewer"),
                                      QString::fromStdString(*failure), QMessageBox::Ok);
        alert->setTextFormat(Qt::PlainText);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(alert, &QMessageBox::finished, &application, [] { QApplication::exit(1); });
        alert->open();
        status = QApplication::exec();
        return status == 0 ? 1 : status;
    }
    status = QApplication::exec();
    delegate->stopClient();
    delegate.reset();
    if (const auto into = relaunch.requested()) {
        return Relaunch::run(*into, argv);
    }
    return status;
}
