/*
 * Gathers the controller's start-up choices from command-line arguments and stored settings into
 * one value. Input that is missing or unusable leaves a default in place instead of failing, so
 * reading always yields a complete set.
 */
#include "host/controller/ControllerSettings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrova {

std::optional<std::uint16_t> ControllerSettings::parsePort(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> value = Arguments::parseInteger(*text);
    // Checked while still 64 bits wide: 65537 would otherwise narrow to port 1. Zero is refused
    // too.
    if (!value || *value < 1 || *value > std::numeric_limits<std::uint16_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(*value);
}

std::optional<double> ControllerSettings::parseInterval(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    const std::optional<double> value = Arguments::parseNumber(*text);
    // Intervals that are too short are dropped, not raised to the minimum, so such a value leaves
    // its test switch unset.
    if (!value || !std::isfinite(*value) || *value < shortestTestInterval) {
        return std::nullopt;
    }
    return value;
}

bool ControllerSettings::storedFlag(const Settings& settings, std::string_view key, bool fallback) {
    const auto value = settings.stored(key);
    // Only a real boolean counts; a stored 0 or the text "false" gives the fallback.
    if (!value || !value->is_boolean()) {
        return fallback;
    }
    return value->get<bool>();
}

ControllerSettings ControllerSettings::read(const Settings& settings) {
    ControllerSettings read;
    const Arguments& arguments = settings.arguments();
    if (const auto port = parsePort(arguments.text("port"))) {
        read.port = *port;
        // A port given by hand also turns advertising off; an invalid one leaves both defaults
        // alone.
        read.advertise = false;
    }
    if (const auto stored = settings.stored("studioSettle")) {
        const auto seconds = Settings::asNumber(*stored);
        if (seconds && std::isfinite(*seconds) && *seconds >= 0) {
            read.studioSettle = *seconds;
        }
    }
    if (const auto stored = settings.stored("studioBatch")) {
        if (const auto batch = Settings::asInteger(*stored)) {
            // Clamped before narrowing to int, so 0 becomes 1 and 2000000 becomes 1048576.
            read.refineBudget = static_cast<int>(std::clamp<std::int64_t>(*batch, 1, 1 << 20));
        }
    }
    read.mirroring = settings.boolean("mirrorMainDisplay").value_or(false);
    read.studioEnabled = storedFlag(settings, "studioPicture", true);
    read.audioEnabled = storedFlag(settings, "playSoundOnViewer", true);
    read.failCaptureEvery = parseInterval(arguments.text("failCaptureEvery"));
    read.stallCaptureEvery = parseInterval(arguments.text("stallCaptureEvery"));
    read.dropAcksEvery = parseInterval(arguments.text("dropAcksEvery"));
    read.switchDisplayModeEvery = parseInterval(arguments.text("switchDisplayModeEvery"));
    return read;
}

} // namespace kestrova
