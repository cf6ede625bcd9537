#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova {

// Hands the screen's ICC profile to the session client when it differs from the one handed last (an
// absent profile included), with one "Colour: " log line; an unchanged profile does nothing at all, so a
// burst of property and screen notifications costs nothing. Main thread.
class ColourProfileOffer {
public:
    // What was read of the screen the window is on.
    struct Reading {
        std::optional<std::string> screenName;  // absent: no screen
        std::optional<std::string> profileName; // absent: no profile, or one without a description
        std::optional<std::vector<std::uint8_t>> profile;
    };

    // What a screen offers: its own profile; for a screen without one, the sRGB profile, since X shows the
    // framebuffer's values unconverted and so the host's values reach the glass as they are only when it
    // streams them untouched; nothing without a screen. Names come from the profiles' descriptions.
    static Reading ofScreen(std::optional<std::string> screenName, std::vector<std::uint8_t> screenProfile);

    using Send = std::function<void(std::optional<std::vector<std::uint8_t>> profile)>;
    using LogLine = std::function<void(const std::string& line)>;

    ColourProfileOffer(Send send, LogLine log) : send_(std::move(send)), log_(std::move(log)) {}

    // True when it was handed on.
    bool offer(const Reading& reading);

    // "Colour: <screen> uses <profile> (<n> KB)".
    static std::string logLine(const Reading& reading);

private:
    Send send_;
    LogLine log_;
    std::optional<std::vector<std::uint8_t>> last_;
};

} // namespace kestrova
