/*
 * Reads the steady clock and converts its ticks to seconds as a double, keeping fractions.
 */
#include "os/dispatch/MonotonicClock.h"

#include <chrono>

namespace kestrova {

double MonotonicClock::now() const {
    const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceEpoch).count();
}

} // namespace kestrova
