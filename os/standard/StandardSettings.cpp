/*
 * Holds the program's one Settings object and its identifier in file-level variables, set by
 * open() and not replaced afterwards. That is why get() and bundleIdentifier() can hand out
 * references that are used after openLock is given back.
 */
#include "os/standard/StandardSettings.h"

#include "core/platform/Log.h"
#include "core/platform/ProgrammingError.h"
#include "os/settings/XdgFolders.h"

#include <memory>
#include <mutex>

namespace kestrova::StandardSettings {

namespace {

std::mutex openLock;
std::unique_ptr<Settings> standard;
std::string identifier;

} // namespace

std::filesystem::path suitePath(std::string_view suite) {
    const auto home = XdgFolders::configHome();
    if (!home) {
        return {}; // nowhere to keep settings: they live in memory and every save reports why
    }
    return *home / std::string(suite) / "settings.json";
}

void open(std::string_view bundleIdentifier, Arguments arguments) {
    std::lock_guard guard(openLock);
    if (standard) {
        programmingError("the standard settings are opened once");
    }
    identifier = std::string(bundleIdentifier);
    // Built with openLock held, which is not recursive: nothing the constructor calls, the line
    // callback included, may come back to get().
    standard = std::make_unique<Settings>(suitePath(bundleIdentifier), std::move(arguments),
                                          [](std::string_view line) { Log::line(line); });
}

Settings& get() {
    std::lock_guard guard(openLock);
    if (!standard) {
        programmingError("the standard settings are used before they are opened");
    }
    return *standard;
}

// get() is called for its check alone: before open() the identifier would just be empty.
const std::string& bundleIdentifier() {
    get();
    return identifier;
}

} // namespace kestrova::StandardSettings
