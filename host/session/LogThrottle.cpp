/*
 * Counts lines in one-second windows, each opened by the first call after the last ran out or by a
 * clock that went back.
 */
#include "host/session/LogThrottle.h"

namespace kestrova {

bool LogThrottle::allow(double now) {
    if (!started_ || now - windowStart_ >= 1.0 || now < windowStart_) {
        started_ = true;
        windowStart_ = now;
        written_ = 0;
    }
    if (written_ >= linesPerSecond_) {
        return false;
    }
    ++written_;
    return true;
}

} // namespace kestrova
