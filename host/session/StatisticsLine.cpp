/*
 * Turns figures into text and keeps nothing between calls. The host's figures arrive ready to
 * print, while the viewer's are totals that become rates and per-frame averages here.
 */
#include "host/session/StatisticsLine.h"

#include "core/platform/Format.h"

namespace kestrova::StatisticsLine {

std::string host(const HostStatus& status, long long refined) {
    std::string line = std::to_string(status.fps) + " fps, " + Format::fixed(status.megabitsPerSecond, 0) +
                       " Mbit/s, " + std::to_string(status.tilesPerFrame) + " tiles/frame, " +
                       Format::fixed(status.encodeMilliseconds, 1) + " ms encode+pack, " +
                       Format::fixed(status.roundTripMilliseconds, 1) + " ms round trip";
    // Without a percentage the refined count is left out too.
    if (status.exactPercent) {
        line += ", studio " + std::to_string(*status.exactPercent) + "% exact (" + std::to_string(refined) +
                " tiles refined)";
    }
    return line;
}

std::optional<std::string> viewer(const ViewerStats& stats) {
    // Both are divisors below; written as a negation, the test also turns away a NaN time.
    if (stats.frames <= 0 || !(stats.seconds > 0)) {
        return std::nullopt;
    }
    // Single precision throughout, as the viewer measured them.
    const auto frames = static_cast<float>(stats.frames);
    const auto bytes = static_cast<float>(stats.bytes);
    const float fps = frames / stats.seconds;
    // 25,000,000 bytes in 2 seconds give 8 * 25 / 2 = 100 Mbit/s.
    const float megabits = 8.0F * bytes / stats.seconds / 1000000.0F;
    const float decrypt = stats.decryptSeconds / frames * 1000.0F;
    const float decode = stats.decodeSeconds / frames * 1000.0F;
    // Bytes over the time spent decrypting, not over the whole period; with no such time it shows
    // 0 rather than dividing by zero.
    const float rate = stats.decryptSeconds > 0 ? bytes / stats.decryptSeconds / 1000000.0F : 0.0F;
    return "Viewer: " + Format::fixed(fps, 0) + " fps, " + Format::fixed(megabits, 0) + " Mbit/s, " +
           Format::fixed(decrypt, 2) + " ms decrypt + " + Format::fixed(decode, 2) +
           " ms decode per frame (decrypting at " + Format::fixed(rate, 0) + " MB/s)";
}

} // namespace kestrova::StatisticsLine
