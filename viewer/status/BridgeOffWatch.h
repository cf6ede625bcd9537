#pragma once

#include <optional>

namespace kestrova {

// How long a Thunderbolt cable has been seen without a Thunderbolt link, in seconds of the monotonic
// clock. The hint waits 6 s, so that a link still getting its address does not flash it.
class BridgeOffWatch {
public:
    static constexpr double hintDelay = 6;

    // Records one probe at `now` that found the cable without a link (`off`) or not, and says whether the
    // hint is due. `backdate` starts a new watch 10 s in the past, so a preview shows the hint at once.
    bool probe(bool off, double now, bool backdate);

    std::optional<double> since() const { return since_; }

private:
    std::optional<double> since_;
};

} // namespace kestrova
