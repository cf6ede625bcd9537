#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace kestrova::test {

// A home of a program's own under a test: HOME and its XDG folders below `home`, made, the runtime one
// private to its owner as the XDG rules ask.
inline std::map<std::string, std::string> homeEnvironment(const std::filesystem::path& home) {
    for (const char* folder : {"config", "data", "state", "cache", "runtime"}) {
        std::filesystem::create_directories(home / folder);
    }
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    return {
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_STATE_HOME", (home / "state").string()},
        {"XDG_CACHE_HOME", (home / "cache").string()},
        {"XDG_RUNTIME_DIR", (home / "runtime").string()},
    };
}

// The environment one of our programs runs in under a test: a home of its own (its XDG folders below
// `home`), the test's X server and sound server, and nothing of the machine's own session.
inline std::map<std::string, std::string> programEnvironment(const std::filesystem::path& home,
                                                             const std::string& display,
                                                             const std::string& soundServer) {
    std::map<std::string, std::string> env = homeEnvironment(home);
    env.insert({
        {"DISPLAY", display},
        {"PULSE_SERVER", soundServer},
        // No desktop bus: no program may reach the machine's session.
        {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
        {"QT_QPA_PLATFORM", "xcb"},
        {"LIBGL_ALWAYS_SOFTWARE", "1"},
        {"WAYLAND_DISPLAY", ""},
        {"XDG_SESSION_TYPE", ""},
        {"PULSE_SINK", ""},
        {"PULSE_SOURCE", ""},
    });
    // Mesa's shader compiler and the sanitiser's leak check at exit do not mix (see
    // GraphicsDriverSanitizerOptions.cpp); the programs get the same setting the GL tests build in.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + (asan != nullptr && *asan ? ":" : "") +
                          "intercept_tls_get_addr=0";
    return env;
}

} // namespace kestrova::test
