#pragma once

#include "core/messages/ProtocolError.h"
#include "os/audio/SystemSoundTap.h"

#include <optional>
#include <span>
#include <string>
#include <utility>

namespace kestrova::test {

// A tap the test drives: start answers with `format` or throws `startError`, blocks are handed over
// by deliver() as the real tap would on its I/O queue (the test plays that queue), and the rate is
// whatever the test sets.
class FakeSoundTap final : public SystemSoundTap {
public:
    bool reachable = true;
    TapFormat format{48000, 2, 32, true, 5};
    std::string outputName = "Speakers";
    std::optional<std::string> startError;
    std::optional<double> currentRate = 48000;

    int probes = 0;
    int starts = 0;
    int stops = 0;

    bool isRunning() const { return static_cast<bool>(delivery_); }

    // One block list as read from the system; dropped when the tap is not running, as a stopped tap
    // delivers nothing.
    void deliver(std::span<const TapBuffer> buffers) {
        if (delivery_) {
            delivery_(buffers);
        }
    }

    bool serverReachable() override {
        ++probes;
        return reachable;
    }
    TapStarted start(Queue&, Delivery deliver) override {
        ++starts;
        if (startError) {
            throw ProtocolError(*startError);
        }
        delivery_ = std::move(deliver);
        return {format, outputName};
    }
    std::optional<double> rate() override { return currentRate; }
    void stop() override {
        ++stops;
        delivery_ = nullptr;
    }
    void restoreEarlierRun() override { ++earlierRunRestores; }

    int earlierRunRestores = 0;

private:
    Delivery delivery_;
};

} // namespace kestrova::test
