#pragma once

#include "os/audio/SoundOutput.h"

#include <vector>

namespace kestrova::test {

// A sound output the test pulls from by hand, in place of the output's real-time thread.
class FakeSoundOutput final : public SoundOutput {
public:
    bool refuse = false; // start fails, as without a sound server

    std::vector<int> startedRates;
    int stops = 0;
    bool running = false;
    Pull pull;

    bool start(int rate, Pull puller) override {
        startedRates.push_back(rate);
        if (refuse) {
            return false;
        }
        running = true;
        pull = std::move(puller);
        return true;
    }

    void stop() override {
        ++stops;
        running = false;
        pull = nullptr;
    }
};

} // namespace kestrova::test
