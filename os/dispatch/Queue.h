#pragma once

#include "os/dispatch/Cancellable.h"

#include <functional>

namespace kestrova {

// A serial queue: work runs one item at a time, in the order in which it was queued (delayed work in
// the order of its due times). Logic runs on this interface: on a SerialQueue in the programs and on a
// ManualQueue with a virtual clock in tests. Delays are in seconds; a negative delay counts as 0.
class Queue {
public:
    using Work = std::function<void()>;

    virtual ~Queue() = default;

    // Any thread may queue work.
    virtual void async(Work work) = 0;

    // Runs work once, `delay` seconds from now, unless it is cancelled first.
    virtual Cancellable asyncAfter(double delay, Work work) = 0;

    // Runs work `firstDelay` seconds from now and then every `interval` seconds (more than 0) until it is
    // cancelled. A queue that falls behind runs a late tick once rather than catching up on missed ones.
    virtual Cancellable repeating(double firstDelay, double interval, Work work) = 0;

    // Runs work on the queue after the work queued before it and waits for it to finish; an exception
    // it throws reaches the caller. Calling it from the queue itself is a programming error (it would
    // wait for ever).
    virtual void sync(Work work) = 0;

    // Whether the calling code runs on this queue.
    virtual bool isCurrent() const = 0;
};

} // namespace kestrova
