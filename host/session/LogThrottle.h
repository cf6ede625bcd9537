#pragma once

namespace kestrova {

// Lets a few lines a second through, so that a peer that keeps breaking the rules cannot flood the log.
// Times are the server's monotonic seconds.
class LogThrottle {
public:
    explicit LogThrottle(int linesPerSecond) : linesPerSecond_(linesPerSecond) {}

    // Whether a line may be written now; counts it when it may.
    bool allow(double now);

private:
    int linesPerSecond_;
    bool started_ = false;
    double windowStart_ = 0;
    int written_ = 0;
};

} // namespace kestrova
