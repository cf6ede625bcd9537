// The running program's updater environment: what the updater tests replace with their own.
#include "core/platform/Brand.h"
#include "core/platform/Hex.h"
#include "core/platform/Log.h"
#include "os/autostart/XdgAutostart.h"
#include "os/process/SelfExecutable.h"
#include "os/settings/XdgFolders.h"
#include "os/standard/Standard.h"
#include "os/standard/StandardSettings.h"
#include "viewer/update/AppInfo.h"
#include "viewer/update/SelfUpdater.h"

#include <algorithm>
#include <cstdlib>

#ifndef KESTROVA_UPDATE_KEY
#error "KESTROVA_UPDATE_KEY comes from the build configuration"
#endif
#ifndef KESTROVA_BUILD
#error "KESTROVA_BUILD comes from the build configuration"
#endif

namespace kestrova {

std::uint32_t SelfUpdater::currentBuild() {
    // Worked out on the first call and then fixed, so an update that swaps the app folder later
    // doesn't change what this process reports as its own build.
    static const std::uint32_t build = [] {
        // In an app folder its Info.json rules, as it does for the updater; run from the build folder,
        // the program is the build it was compiled as.
        const auto app = Standard::selfStaticCode();
        // The braces make a compiled build number that doesn't fit 32 bits a compile error instead
        // of cutting it short.
        return app ? AppInfo::read(*app).build.value_or(0) : std::uint32_t{KESTROVA_BUILD};
    }();
    return build;
}

std::optional<Ed25519::PublicKey> SelfUpdater::compiledKey() {
    const auto bytes = Hex::parseLower(KESTROVA_UPDATE_KEY);
    // The length is checked before the copy below, which would otherwise write past the end of the
    // key or leave part of it zero. An Ed25519 public key has 32 bytes, so the text needs 64 hex
    // digits.
    if (!bytes || bytes->size() != Ed25519::PublicKey{}.size()) {
        return std::nullopt;
    }
    Ed25519::PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

SelfUpdater::Environment SelfUpdater::standard(Queue& main,
                                               std::function<void(std::shared_ptr<PendingUpdate>)> relaunch) {
    Environment environment;
    const auto program = SelfExecutable::path();
    environment.app = Standard::selfStaticCode();
    // Only the file name is kept, because the updater looks for it under "bin" in the app folders
    // it handles.
    environment.executableName = program ? program->filename().string() : std::string();
    environment.trustedKey = compiledKey();
    // Held as a plain pointer, so the queue must outlive the updater that gets this environment.
    environment.main = &main;
    environment.crypto = &systemCrypto();
    environment.dataHome = XdgFolders::dataHome().value_or(std::filesystem::path());
    environment.loginItemEnabled = [] { return Standard::loginItem().isEnabled(); };
    environment.pointLoginItemAt = [](const std::filesystem::path& executable) {
        // Built for the executable passed in, so the same function moves the entry to the new
        // build and, on roll back, to the previous one again. A failure is only logged and doesn't
        // stop the update.
        XdgAutostart entry(XdgFolders::configHome().value_or(std::filesystem::path()),
                           StandardSettings::bundleIdentifier(), std::string(Brand::viewerApp), executable);
        if (auto problem = entry.setEnabled(true)) {
            Log::line("Open at login: " + *problem);
        }
    };
    environment.relaunch = std::move(relaunch);
    // The text is parsed before the variable is removed, since the pointer is into the
    // environment. The updater's constructor counts the number as already attempted: after a
    // failed build 57, an offer of 57 is skipped in this run, while 58 can still be tried.
    // Removing the variable keeps programs started later from inheriting it.
    if (const char* failed = std::getenv(failedBuildVariable)) {
        environment.failedBuild = AppInfo::parseBuild(failed);
        ::unsetenv(failedBuildVariable);
    }
    return environment;
}

} // namespace kestrova
