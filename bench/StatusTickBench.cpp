// The main queue's time for one status tick of the host's interface: the controller's status reaching the
// model, the tray's look and both views (the status panel and the settings window), hidden and shown, with
// the figures a streaming viewer changes every second. Qt's offscreen platform; painting included.

#include "host/app/HostModel.h"
#include "host/app/SettingsWindow.h"
#include "host/app/StatusPanel.h"
#include "host/app/StatusPanelView.h"
#include "host/app/shell/HostAppDelegate.h"
#include "host/app/shell/QtTrayItem.h"
#include "os/settings/Settings.h"
#include "tests/fakes/FakeAppController.h"
#include "tests/fakes/FakeConfirmer.h"
#include "tests/fakes/FakeHostPlatform.h"
#include "tests/fakes/FakePairingPresenter.h"
#include "tests/fakes/ManualQueue.h"
#include "tests/fakes/VirtualClock.h"

#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

namespace kestrova {
namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "status_tick_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* made = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        auto* app = new QApplication(argc, argv);
        std::setlocale(LC_NUMERIC, "C");
        return app;
    }();
    return *made;
}

// The host program's interface around a stand-in controller, as main() puts it together.
class Host {
public:
    Host() : settings_(folder() / "settings.json", Arguments(), [](std::string_view) {}) {
        HostAppDelegate::Services services;
        services.platform = &platform_;
        services.confirmer = &confirmer_;
        services.presenter = &presenter_;
        services.settings = &settings_;
        services.main = &main_;
        services.makeController = [this]() -> std::unique_ptr<AppController> {
            auto made = std::make_unique<test::FakeAppController>();
            controller = made.get();
            return made;
        };
        services.makeTray = [] { return std::make_unique<QtTrayItem>(); };
        services.endEventLoop = [] {};
        services.build = "42";
        services.signatureSummary = [] { return std::string("ad hoc"); };
        services.compositing = false;
        settings_.set("setupGuideShown", true);
        delegate = std::make_unique<HostAppDelegate>(services);
        delegate->launch();
    }

    // One second's status of a streaming viewer; the figures move with n.
    HostStatus status(int n) const {
        HostStatus status;
        status.viewer = "Desk iMac";
        status.viewerKey = std::vector<std::uint8_t>(32, 1);
        status.link = "Ethernet";
        status.resolution = "5120 × 2880";
        status.fps = 55 + n % 6;
        status.megabitsPerSecond = 700 + (n * 37) % 300;
        status.roundTripMilliseconds = 2 + n % 3;
        status.exactPercent = 90 + n % 10;
        return status;
    }

    void tick(int n) {
        controller->callbacks.onStatus(status(n));
        // The views' updates wait one main-loop turn; painting follows in the same turn.
        QCoreApplication::processEvents();
    }

    std::unique_ptr<HostAppDelegate> delegate;
    test::FakeAppController* controller = nullptr;

private:
    static std::filesystem::path folder() {
        const auto path = std::filesystem::temp_directory_path() / "kestrova-status-tick-bench";
        std::filesystem::create_directories(path);
        return path;
    }

    VirtualClock clock_;
    ManualQueue main_{clock_};
    Settings settings_;
    test::FakeHostPlatform platform_;
    test::FakeConfirmer confirmer_;
    test::FakePairingPresenter presenter_;
};

// Counts the paint events of a window's widgets, to show the ticks were drawn and not skipped.
class PaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

void watch(QWidget& window, PaintCounter& counter) {
    window.installEventFilter(&counter);
    for (QWidget* child : window.findChildren<QWidget*>()) {
        child->installEventFilter(&counter);
    }
}

void run(benchmark::State& state, bool panelShown, std::optional<HostSection> settingsShown) {
    application();
    Host host;
    // The settings first: the panel closes when another window takes the activation from it.
    if (settingsShown) {
        host.delegate->settingsWindow()->show(*settingsShown);
        QCoreApplication::processEvents();
    }
    if (panelShown) {
        host.delegate->panel()->showAt(QRect(900, 0, 24, 24));
        QCoreApplication::processEvents();
    }
    // The viewer arrives (the one structural change), then only its figures change.
    for (int n = 0; n < 3; ++n) {
        host.tick(n);
    }
    PaintCounter counter;
    watch(*host.delegate->panel(), counter);
    watch(*host.delegate->settingsWindow(), counter);
    int n = 3;
    for (auto _ : state) {
        host.tick(n++);
    }
    state.counters["paints/tick"] = benchmark::Counter(counter.paints, benchmark::Counter::kAvgIterations);
    const auto& rows = host.delegate->panel()->view()->content().rows;
    if (panelShown && (!host.delegate->panel()->isVisible() || rows.size() < 2 ||
                       !rows[1].value.contains(QString::number(host.status(n - 1).fps)))) {
        state.SkipWithError("the panel did not show the last tick");
    }
    state.SetLabel(std::string(panelShown ? "panel shown" : "panel hidden") +
                   (settingsShown ? ", settings shown" : ", settings hidden"));
}

void BM_StatusTickBothViewsHidden(benchmark::State& state) {
    run(state, false, std::nullopt);
}
void BM_StatusTickBothViewsShown(benchmark::State& state) {
    run(state, true, HostSection::general);
}
void BM_StatusTickPanelAndPairedListShown(benchmark::State& state) {
    run(state, true, HostSection::iMacs);
}

BENCHMARK(BM_StatusTickBothViewsHidden)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusTickBothViewsShown)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusTickPanelAndPairedListShown)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kestrova
