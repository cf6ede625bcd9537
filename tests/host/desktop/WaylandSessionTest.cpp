#include "host/HostTexts.h"
#include "host/app/HostModel.h"
#include "host/app/PanelContent.h"
#include "host/app/SettingsView.h"
#include "host/app/SetupContent.h"
#include "host/app/SidebarContent.h"
#include "host/app/StandardHostPlatform.h"
#include "os/standard/StandardSettings.h"
#include "tests/fakes/FakeConfirmer.h"
#include "tests/fakes/FakeControllerPort.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XvfbServer.h"

#include <QApplication>
#include <QLabel>
#include <cstdlib>

#include <gtest/gtest.h>

// An X client in a Wayland session (XWayland) sees only other X clients, so the controller refuses to
// capture there; the interface must say the same instead of claiming capture works. Checked with the
// interface on a real X connection (xcb), the platform the program uses, with and without WAYLAND_DISPLAY.

namespace kestrova {
namespace {

// Sets an environment variable for the test's length, then puts back what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* before = std::getenv(name)) {
            before_ = before;
        }
        ::setenv(name, value, 1);
    }
    ~ScopedVariable() {
        if (before_) {
            ::setenv(name_, before_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> before_;
};

TEST(WaylandSession, TheInterfaceReportsCaptureRefusedAndTheGuideShowsTheWaylandText) {
    auto server = test::XvfbServer::start(1024, 768);
    if (!server) {
        GTEST_SKIP() << "Xvfb did not start";
    }
    ScopedVariable display("DISPLAY", server->display().c_str());
    ScopedVariable platformName("QT_QPA_PLATFORM", "xcb");
    ScopedVariable sessionType("XDG_SESSION_TYPE", "x11");
    // The program's settings and login item in a home of the test's own.
    test::TempFolder home;
    ScopedVariable config("XDG_CONFIG_HOME", (home / "config").c_str());
    ScopedVariable data("XDG_DATA_HOME", (home / "data").c_str());
    StandardSettings::open("com.tolvane.kestrova.waylandtest", Arguments());
    int argc = 1;
    char name[] = "kestrova_wayland_test";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));

    const QString wayland = QString::fromUtf8(HostTexts::waylandUnsupported);
    {
        ::unsetenv("WAYLAND_DISPLAY");
        StandardHostPlatform platform;
        EXPECT_TRUE(platform.screenCaptureAllowed()) << "an X11 session can be captured";
    }

    ScopedVariable socket("WAYLAND_DISPLAY", "wayland-0");
    StandardHostPlatform platform;
    EXPECT_FALSE(platform.screenCaptureAllowed());
    test::FakeConfirmer confirmer;
    test::FakeControllerPort controller;
    HostModel model(HostModel::Services{platform, confirmer, &controller, nullptr}, std::nullopt);
    EXPECT_FALSE(model.screenRecordingAllowed());

    const ViewFacts facts = ViewFacts::of(model);
    const SetupContent setup = setupContent(facts);
    ASSERT_FALSE(setup.steps.empty());
    EXPECT_FALSE(setup.steps[0].done);
    EXPECT_EQ(setup.steps[0].notes, std::vector<QString>{wayland});
    EXPECT_EQ(panelContent(facts).problem, wayland) << "the panel's banner";
    EXPECT_TRUE(sidebarRows(facts)[2].dot) << "the caution dot on the setup guide";

    // Step 1 as drawn in the settings window.
    model.setSection(HostSection::setup);
    SettingsView view(model);
    view.refresh();
    bool shown = false;
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        shown = shown || label->text() == wayland;
    }
    EXPECT_TRUE(shown);
}

} // namespace
} // namespace kestrova

// Qt's xcb platform opens a D-Bus connection and never closes it; its buffer is reported at exit. Said
// here, beside the tests, rather than in an options file that a run could miss.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
