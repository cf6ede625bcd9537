/*
 * Keeps the sends as a queue, oldest first, and times only the head against its patience.
 */
#include "host/session/SendBacklog.h"

namespace kestrova {

void SendBacklog::handed(std::size_t bytes, double patience, double now) {
    if (pending_.empty()) {
        headSince_ = now;
    }
    pending_.push_back({bytes, patience});
    bytes_ += bytes;
}

void SendBacklog::taken(double now) {
    if (pending_.empty()) {
        return;
    }
    bytes_ -= pending_.front().bytes;
    pending_.pop_front();
    // The next send gets its full patience from now, however long it queued.
    headSince_ = now;
}

bool SendBacklog::isStalled(double now) const {
    return !pending_.empty() && now - headSince_ > pending_.front().patience;
}

} // namespace kestrova
