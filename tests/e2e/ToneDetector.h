#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace kestrova::test {

// Whether a stretch of interleaved stereo float samples carries a sine of the given frequency: the
// tone's share of the left channel's energy (Goertzel), 0 to about 1.
inline double toneShare(const std::vector<float>& interleaved, std::size_t fromFrame, double frequency,
                        double rate) {
    const std::size_t frames = interleaved.size() / 2;
    if (fromFrame >= frames) {
        return 0;
    }
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
    double s1 = 0;
    double s2 = 0;
    double energy = 0;
    for (std::size_t i = fromFrame; i < frames; ++i) {
        const double x = interleaved[i * 2];
        energy += x * x;
        const double s = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double n = static_cast<double>(frames - fromFrame);
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return energy > 1e-9 ? 2.0 * power / (n * energy) : 0;
}

// How many stretches of `window` frames from `fromFrame` on carry the tone cleanly: audible (RMS above
// `level`) and nearly all of their energy at the frequency. Short stretches, so a dropout or a jump in phase
// between them (a busy machine's sound path has a few) spoils only the stretch it falls in.
inline int cleanToneWindows(const std::vector<float>& interleaved, std::size_t fromFrame, double frequency,
                            double rate, std::size_t window = 960, double level = 0.05) {
    const std::size_t frames = interleaved.size() / 2;
    int clean = 0;
    for (std::size_t start = fromFrame; start + window <= frames; start += window) {
        const std::vector<float> part(interleaved.begin() + static_cast<std::ptrdiff_t>(start * 2),
                                      interleaved.begin() +
                                          static_cast<std::ptrdiff_t>((start + window) * 2));
        double energy = 0;
        for (std::size_t i = 0; i < window; ++i) {
            energy += static_cast<double>(part[i * 2]) * part[i * 2];
        }
        if (std::sqrt(energy / static_cast<double>(window)) > level &&
            toneShare(part, 0, frequency, rate) > 0.8) {
            ++clean;
        }
    }
    return clean;
}

} // namespace kestrova::test
