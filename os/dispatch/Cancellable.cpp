/*
 * Copies of a handle point to one shared state, whose atomic flag goes from false to true and is
 * never reset.
 */
#include "os/dispatch/Cancellable.h"

#include <atomic>

namespace kestrova {

struct Cancellable::State {
    std::atomic<bool> cancelled{false};
    std::function<void()> onCancel; // set before the handle is shared, then only read
};

Cancellable Cancellable::make(std::function<void()> onCancel) {
    Cancellable handle;
    handle.state_ = std::make_shared<State>();
    handle.state_->onCancel = std::move(onCancel);
    return handle;
}

void Cancellable::cancel() const {
    if (!state_) {
        return;
    }
    // The exchange shows false to one caller only, so when two threads cancel at once, onCancel
    // still runs once.
    if (!state_->cancelled.exchange(true, std::memory_order_acq_rel) && state_->onCancel) {
        state_->onCancel();
    }
}

bool Cancellable::isCancelled() const {
    return state_ && state_->cancelled.load(std::memory_order_acquire);
}

} // namespace kestrova
