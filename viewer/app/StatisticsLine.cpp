/*
 * Formats the log line from raw counts, which must cover two seconds because the rates are halved
 * totals.
 */
#include "viewer/app/StatisticsLine.h"

#include "core/platform/Format.h"

namespace kestrova {

std::optional<std::string> StatisticsLine::of(std::int64_t frames, std::int64_t bytes,
                                              std::optional<Sound> sound) {
    if (frames <= 0) {
        return std::nullopt;
    }
    const double perSecond = 0.5; // the line covers two seconds
    // Megabits are decimal: 119 frames and 53,000,000 bytes give 59.5 fps and 212 Mbit/s.
    std::string line = "Viewer: " + Format::fixed(static_cast<double>(frames) * perSecond, 1) + " fps, " +
                       Format::fixed(static_cast<double>(bytes) * 8 * perSecond / 1000000, 0) + " Mbit/s";
    if (sound) {
        line += ", audio buffer " + Format::fixed(sound->bufferedMilliseconds, 0) + " ms, " +
                std::to_string(sound->underruns) + " dropouts";
    }
    return line;
}

} // namespace kestrova
