#pragma once

#include "os/dispatch/Clock.h"

#include <atomic>

namespace kestrova {

// A clock that moves only when a test moves it. ManualQueue advances it as it runs delayed work.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(double start = 0) : now_(start) {}

    double now() const override { return now_.load(std::memory_order_acquire); }

    // Moving backwards would break every "time since" in the logic under test.
    void set(double time);
    void advance(double seconds) { set(now() + seconds); }

private:
    std::atomic<double> now_;
};

} // namespace kestrova
