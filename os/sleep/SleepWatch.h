#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kestrova {

// The system's sleep as a program sees it: a report before the system sleeps and after it woke, and a
// delay inhibitor that holds the sleep back until the program has done what it must first (the system
// waits for it only a few seconds at most).
//
// The owner's thread only; onPrepareForSleep runs on the queue the implementation was given. The
// inhibitor is taken by start() and again by takeInhibitor() after each resume, and let go by
// releaseInhibitor(); taking a held one or releasing a free one does nothing.
class SleepWatch {
public:
    virtual ~SleepWatch() = default;

    // sleeping: true before the system sleeps, false after it woke.
    std::function<void(bool sleeping)> onPrepareForSleep;

    // Starts watching and takes the inhibitor. Nothing when that worked, else why not (no system bus, no
    // login manager); the program then runs without sleep handling.
    virtual std::optional<std::string> start() = 0;

    virtual void takeInhibitor() = 0;
    virtual void releaseInhibitor() = 0;
    virtual bool holdsInhibitor() const = 0;
};

} // namespace kestrova
