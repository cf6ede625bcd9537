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

} // namespace kestrova::test
