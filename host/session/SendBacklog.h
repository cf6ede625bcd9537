#pragma once

#include <cstddef>
#include <deque>

namespace kestrova {

// What the host has handed to one connection and the network has not taken yet. A viewer that stops
// reading fills its socket's buffers, and from then on every message to it waits in the host's memory:
// this is where the host sees that happen. Sends complete in the order they were made, so the oldest one
// is the one the network is working on; when it makes no progress for longer than its patience, the peer
// is not reading.
//
// Times are the server's monotonic seconds. Used on the server's queue only.
class SendBacklog {
public:
    // A send of `bytes` handed to the connection; `patience` seconds are allowed for the network to take it
    // once it is the oldest waiting.
    void handed(std::size_t bytes, double patience, double now);
    // The network took the oldest send.
    void taken(double now);

    std::size_t bytes() const { return bytes_; }
    bool isEmpty() const { return pending_.empty(); }
    // The oldest send has waited longer than its patience.
    bool isStalled(double now) const;

private:
    struct Pending {
        std::size_t bytes = 0;
        double patience = 0;
    };

    std::deque<Pending> pending_;
    std::size_t bytes_ = 0;
    // When the oldest waiting send became the oldest.
    double headSince_ = 0;
};

} // namespace kestrova
