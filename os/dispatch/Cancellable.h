#pragma once

#include <functional>
#include <memory>

namespace kestrova {

// The handle of delayed or repeating work. Copies share one item. cancel() may be called from any
// thread and any number of times: work that has not begun by the time cancel() returns never begins
// (queues check the flag on their own thread right before running the work), and a repeating item
// stops after the run in progress, if any. A default-made handle refers to nothing and cancels nothing,
// so a field can hold one before any work has been scheduled.
class Cancellable {
public:
    Cancellable() = default;

    void cancel() const;
    bool isCancelled() const;

    // Refers to scheduled work (it may have run or been cancelled since).
    bool isEmpty() const { return state_ == nullptr; }

    // For queues: a live handle; onCancel runs once, on the thread of the first cancel(), so the queue
    // can release the work early. It must not call back into the handle.
    static Cancellable make(std::function<void()> onCancel = {});

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace kestrova
