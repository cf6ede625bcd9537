#pragma once

namespace kestrova {

// The time that timeouts, delays and rates are measured in: seconds on a clock that only moves forward.
// Its zero is arbitrary, so values only mean something relative to each other. Logic takes this
// interface so that tests can drive time by hand.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
};

} // namespace kestrova
