#pragma once

#include "os/qtloop/QtMainQueue.h"
#include "os/settings/Settings.h"
#include "tests/fakes/FakeDisplayWakeLock.h"
#include "tests/fakes/FakePointerVisibility.h"
#include "tests/fakes/FakeSysfs.h"
#include "tests/fakes/VirtualClock.h"
#include "tests/support/TempFolder.h"
#include "viewer/app/ViewerAppDelegate.h"
#include "viewer/renderer/GlProbe.h"
#include "viewer/status/LocalLinks.h"

#include <memory>
#include <string>
#include <vector>

namespace kestrova::test {

// The viewer's delegate with stand-ins only where the platform would reach outside the test: the settings
// in a folder of the test's own, the display lock, the pointer and the network links. The window, the
// OpenGL probe, the renderer and the status page are the real ones.
struct ViewerDelegateStandIns {
    // A delegate with the options `arguments` give, not yet launched.
    std::shared_ptr<ViewerAppDelegate> make(std::vector<std::string> arguments) {
        settings = std::make_unique<Settings>(folder / "settings.json", Arguments(std::move(arguments)),
                                              [](std::string_view) {});
        ViewerAppDelegate::Services services;
        services.settings = settings.get();
        services.main = &main;
        services.clock = &clock;
        services.wakeLock = &wakeLock;
        services.pointer = &pointer;
        services.links = &links;
        services.build = 7;
        services.probeGraphics = [] { return GlProbe::run(); };
        return ViewerAppDelegate::make(ViewerOptions::load(*settings), services);
    }

    TempFolder folder;
    std::unique_ptr<Settings> settings;
    QtMainQueue main;
    VirtualClock clock;
    FakeDisplayWakeLock wakeLock;
    FakePointerVisibility pointer;
    FakeSysfs sysfs;
    LocalLinks links{InterfaceFacts(sysfs.net()), [] { return std::vector<InterfaceFacts::Address>(); }};
};

} // namespace kestrova::test
