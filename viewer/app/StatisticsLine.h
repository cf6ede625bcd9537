#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova {

// The viewer's figures for the last 2 seconds, for the log: nothing when no picture arrived.
struct StatisticsLine {
    struct Sound {
        double bufferedMilliseconds = 0;
        int underruns = 0;
    };

    // "Viewer: 59.5 fps, 212 Mbit/s" with ", audio buffer 41 ms, 0 dropouts" when sound plays.
    static std::optional<std::string> of(std::int64_t frames, std::int64_t bytes, std::optional<Sound> sound);
};

} // namespace kestrova
