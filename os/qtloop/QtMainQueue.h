#pragma once

#include "os/dispatch/Queue.h"

namespace kestrova {

// The main queue of a Qt program: work runs on the thread of the application object, from its event
// loop. Made after the application object and destroyed before it; work still queued when the event
// loop ends is dropped unrun.
class QtMainQueue final : public Queue {
public:
    void async(Work work) override;
    Cancellable asyncAfter(double delay, Work work) override;
    Cancellable repeating(double firstDelay, double interval, Work work) override;
    void sync(Work work) override;
    bool isCurrent() const override;
};

} // namespace kestrova
