#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kestrova {

// Plain lines on standard output. Each line leaves in a single write, so lines from different
// threads never interleave.
class Log {
public:
    using Sink = std::function<void(std::string_view line)>;

    // Called first thing in main, so lines reach a pipe as they happen.
    static void makeStdoutLineBuffered();

    static void line(std::string_view text);

    // Text that came from a peer (names, profile descriptions, refusal texts), made safe to log: ill-formed
    // UTF-8 is repaired and control characters, which could forge lines or drive a terminal, become U+FFFD.
    static std::string peerText(std::string_view text);

    // Routes lines elsewhere (tests); an empty sink restores standard output.
    static void setSink(Sink sink);
};

} // namespace kestrova
