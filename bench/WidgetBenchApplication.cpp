/*
 * Keeps one QApplication for the whole process and runs the benchmarks around it. The static in
 * made() is the shared state: widgetBenchApplication() fills it on demand from inside a benchmark,
 * and main() empties it after the last one, by when every widget must be gone.
 */
#include "bench/WidgetBenchApplication.h"

#include "tests/support/XvfbServer.h"
#include "viewer/renderer/RendererWidget.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

namespace kestrova::bench {

namespace {

struct Made {
    std::unique_ptr<test::XvfbServer> server;
    std::string name;
    // QApplication holds on to argc and argv by reference, so they and the name they point into
    // live as long as it does.
    int argc = 1;
    char* argv[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> app; // after the server, so it goes first
};

Made& made() {
    static Made instance;
    return instance;
}

} // namespace

QApplication& widgetBenchApplication(const char* name, int width, int height) {
    Made& state = made();
    // Later calls get the existing application; their name and size have no effect.
    if (!state.app) {
        // A DISPLAY that is set but empty also counts as named, and then the OpenGL variables stay
        // as they were.
        if (std::getenv("DISPLAY") == nullptr) {
            state.server = test::XvfbServer::start(width, height);
            if (!state.server) {
                throw std::runtime_error("Xvfb did not start");
            }
            ::setenv("DISPLAY", state.server->display().c_str(), 1);
            ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
            ::setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        }
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        QSurfaceFormat::setDefaultFormat(RendererWidget::surfaceFormat());
        state.name = name;
        state.argv[0] = state.name.data();
        state.app = std::make_unique<QApplication>(state.argc, state.argv);
    }
    return *state.app;
}

} // namespace kestrova::bench

int main(int argc, char** argv) {
    // Takes the flags it knows out of argv, so whatever is left is a mistake and ends the run with
    // status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& state = kestrova::bench::made();
    state.app.reset();
    state.server.reset();
    return 0;
}
