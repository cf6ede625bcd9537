#pragma once

#include "os/settings/Settings.h"

#include <cstdint>
#include <optional>

namespace kestrova {

// What the host controller takes from its stored settings and its command line, read once at launch.
struct ControllerSettings {
    static constexpr std::uint16_t defaultPort = 47810;
    static constexpr double defaultStudioSettle = 0.4;
    static constexpr int defaultRefineBudget = 64;
    // Test switch intervals below this give no timer.
    static constexpr double shortestTestInterval = 0.001;

    std::uint16_t port = defaultPort;
    bool advertise = true;
    double studioSettle = defaultStudioSettle;
    int refineBudget = defaultRefineBudget;
    bool mirroring = false;
    bool studioEnabled = true;
    bool audioEnabled = true;
    // The test switches' intervals in seconds; absent without a usable value.
    std::optional<double> failCaptureEvery;
    std::optional<double> stallCaptureEvery;
    std::optional<double> dropAcksEvery;
    std::optional<double> switchDisplayModeEvery;

    // Stored values of another type count as absent; the port and the switches come from the command
    // line only.
    static ControllerSettings read(const Settings& settings);

    // "-port": a number from 1 to 65535 (a sign allowed) listens there without advertising; anything
    // else, 0 included, is the default port, advertised.
    static std::optional<std::uint16_t> parsePort(const std::optional<std::string>& text);
    // A finite interval of at least a millisecond.
    static std::optional<double> parseInterval(const std::optional<std::string>& text);
    // A stored Boolean, else `fallback`.
    static bool storedFlag(const Settings& settings, std::string_view key, bool fallback);
};

} // namespace kestrova
