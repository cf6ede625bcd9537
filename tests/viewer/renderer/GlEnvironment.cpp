#include "tests/viewer/renderer/GlEnvironment.h"

#include "tests/support/XvfbServer.h"
#include "viewer/renderer/RendererWidget.h"

#include <QApplication>
#include <QSurfaceFormat>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <memory>
#include <stdexcept>
#include <string_view>

#include <gtest/gtest.h>

namespace kestrova::test {

namespace {

std::string displayName;

// Mesa's driver keeps a few small blocks for the life of the process, reachable from its own data. Qt
// unloads it when it closes its display, and the leak checker at exit would then report them as leaks of an
// unknown module. Kept loaded, they stay reachable.
void pinGraphicsDrivers() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            const std::string_view path = info->dlpi_name == nullptr ? "" : info->dlpi_name;
            if (path.ends_with("_dri.so")) {
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            }
            return 0;
        },
        nullptr);
}

class GlEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        server_ = XvfbServer::start(2560, 1600);
        if (!server_) {
            throw std::runtime_error("Xvfb did not start");
        }
        displayName = server_->display();
        ::setenv("DISPLAY", displayName.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // Mesa's llvmpipe: the same rasteriser on every machine, with or without a GPU.
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        ::setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        ::setenv("MESA_LOADER_DRIVER_OVERRIDE", "llvmpipe", 1);
        QSurfaceFormat::setDefaultFormat(RendererWidget::surfaceFormat());
        application_ = std::make_unique<QApplication>(argc_, argv_);
    }

    void TearDown() override {
        pinGraphicsDrivers();
        application_.reset();
        server_.reset();
    }

private:
    std::unique_ptr<XvfbServer> server_;
    int argc_ = 1;
    char name_[16] = "renderer_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new GlEnvironment);

} // namespace

// Qt opens a D-Bus connection once a window shows and never closes it; its buffer is reported at exit. Said
// here, beside the tests, rather than in an options file that a run could miss.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

const std::string& glDisplay() {
    return displayName;
}

} // namespace kestrova::test
