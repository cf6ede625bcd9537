#pragma once

#include "os/dispatch/Clock.h"

namespace kestrova {

// The machine's monotonic clock (CLOCK_MONOTONIC through std::chrono::steady_clock), the same clock that
// SerialQueue measures its delays on. Unaffected by changes to the wall clock.
class MonotonicClock final : public Clock {
public:
    double now() const override;
};

} // namespace kestrova
