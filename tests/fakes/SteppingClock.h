#pragma once

#include "os/dispatch/Clock.h"

namespace kestrova::test {

// A clock that moves a quarter second every time it is read, from 100.
class SteppingClock final : public Clock {
public:
    double now() const override {
        const double time = time_;
        time_ += 0.25;
        return time;
    }

private:
    mutable double time_ = 100;
};

} // namespace kestrova::test
