#pragma once

#include "os/sleep/SleepWatch.h"

#include <string>
#include <vector>

namespace kestrova::test {

// The system's sleep as the test plays it: report() stands for the login manager's signal, and the
// inhibitor is a flag whose every change is written down.
class FakeSleepWatch final : public SleepWatch {
public:
    std::optional<std::string> start() override {
        if (missing) {
            return missing;
        }
        takeInhibitor();
        return std::nullopt;
    }
    void takeInhibitor() override {
        if (!held) {
            held = true;
            events.push_back("taken");
        }
    }
    void releaseInhibitor() override {
        if (held) {
            held = false;
            events.push_back("released");
        }
    }
    bool holdsInhibitor() const override { return held; }

    void report(bool sleeping) {
        if (onPrepareForSleep) {
            onPrepareForSleep(sleeping);
        }
    }

    // Set: start() fails with this reason.
    std::optional<std::string> missing;
    bool held = false;
    std::vector<std::string> events;
};

} // namespace kestrova::test
