#pragma once

#include "core/messages/Vessa.h"
#include "viewer/client/VessaClient.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova {

class Settings;

// The viewer's start options, read once at start from its settings with the command line's "-key value"
// pairs over them (those are never written back). Every reading is lenient: a value that does not parse
// gives the option's default rather than an error, so a stray setting never keeps the viewer from
// starting.
struct ViewerOptions {
    struct Size {
        int width = 0;
        int height = 0;
        friend bool operator==(const Size&, const Size&) = default;
    };

    // A host name or address to connect to directly, with no discovery and no faster-link watch.
    std::optional<std::string> host;
    std::uint16_t port = Vessa::defaultPort;
    bool windowed = false;
    // Replaces the screen's pixel size in the Hello.
    std::optional<Size> size;
    // 1 or 2.
    std::optional<int> scale;
    bool audio = true;
    bool trueColour = true;
    bool studio = true;

    static ViewerOptions load(const Settings& settings);

    // What the session client needs of them.
    ClientOptions clientOptions() const { return ClientOptions{host, port}; }

    // The readings, each on its own for the tests.
    static std::uint16_t parsePort(const std::optional<std::string>& text);
    static std::optional<Size> parseSize(const std::optional<std::string>& text);
    // True for text that begins (after blanks, a sign and zeros) with Y, y, T, t or a digit 1 to 9.
    static bool textAsBoolean(const std::string& text);

    friend bool operator==(const ViewerOptions&, const ViewerOptions&) = default;
};

} // namespace kestrova
