#pragma once

namespace kestrova {

// Keeps the display from blanking or locking while a picture is shown. Used on one thread (the main
// thread in the program).
class DisplayWakeLock {
public:
    virtual ~DisplayWakeLock() = default;

    // Takes the lock; false when the system refused (nothing is then held and a later call tries again).
    virtual bool acquire() = 0;
    // Gives a held lock back.
    virtual void release() = 0;
};

} // namespace kestrova
