#pragma once

#include "os/wakelock/DisplayWakeLock.h"

namespace kestrova::test {

// Counts what is asked of the display lock; `refuse` makes acquire() fail as a system might.
class FakeDisplayWakeLock : public DisplayWakeLock {
public:
    bool acquire() override {
        ++acquired;
        if (refuse) {
            return false;
        }
        held = true;
        return true;
    }
    void release() override {
        ++released;
        held = false;
    }

    bool refuse = false;
    bool held = false;
    int acquired = 0;
    int released = 0;
};

} // namespace kestrova::test
