/*
 * Sets the clock's time, accepting the present time again but refusing an earlier, infinite or NaN
 * one.
 */
#include "tests/fakes/VirtualClock.h"

#include "core/platform/ProgrammingError.h"

#include <cmath>

namespace kestrova {

void VirtualClock::set(double time) {
    if (!std::isfinite(time) || time < now()) {
        programmingError("a virtual clock can only move forward");
    }
    now_.store(time, std::memory_order_release);
}

} // namespace kestrova
