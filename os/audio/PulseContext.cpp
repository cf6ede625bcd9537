/*
 * Opens a libpulse connection on its own event thread and lets other threads block on its
 * operations. connect builds the loop and context, starts the thread and polls until the context
 * is ready, failed or out of time. Afterwards stateChanged reports a lost connection and wakes the
 * threads sleeping in wait, which share the loop's lock with the event thread.
 */
#include "os/audio/PulseContext.h"

#include <algorithm>
#include <pulse/error.h>
#include <thread>

namespace kestrova {

namespace {
constexpr auto pollStep = std::chrono::milliseconds(5);
} // namespace

std::unique_ptr<PulseContext> PulseContext::connect(const std::string& name, const std::string& server,
                                                    std::chrono::milliseconds limit, std::string* error,
                                                    int* errorNumber) {
    // The early returns need no cleanup of their own, because the destructor frees whatever pulse
    // already holds.
    auto fail = [error, errorNumber](const std::string& text,
                                     int number = PA_ERR_INTERNAL) -> std::unique_ptr<PulseContext> {
        if (error != nullptr) {
            *error = text;
        }
        if (errorNumber != nullptr) {
            *errorNumber = number;
        }
        return nullptr;
    };
    auto pulse = std::unique_ptr<PulseContext>(new PulseContext());
    pulse->loop_ = pa_threaded_mainloop_new();
    if (pulse->loop_ == nullptr) {
        return fail("pa_threaded_mainloop_new failed");
    }
    pulse->context_ = pa_context_new(pa_threaded_mainloop_get_api(pulse->loop_), name.c_str());
    if (pulse->context_ == nullptr) {
        return fail("pa_context_new failed");
    }
    // Registered before the thread starts, so no state change is missed. The raw pointer stays
    // valid when the unique_ptr is moved to the caller.
    pa_context_set_state_callback(pulse->context_, &PulseContext::stateChanged, pulse.get());
    if (pa_threaded_mainloop_start(pulse->loop_) < 0) {
        return fail("pa_threaded_mainloop_start failed");
    }

    // Declared after pulse so that it is released first on a failed return. The destructor joins
    // the event thread, which would deadlock if this thread still held the lock.
    Lock lock(*pulse);
    // No autospawn: a user without a sound server gets a plain "no sound" instead of a daemon of ours.
    if (pa_context_connect(pulse->context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0) {
        return fail("pa_context_connect failed with " + pulse->lastErrorText(), pulse->lastError());
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(pulse->context_);
        if (state == PA_CONTEXT_READY) {
            return pulse;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            return fail("pa_context_connect failed with " + pulse->lastErrorText(), pulse->lastError());
        }
        const auto now = std::chrono::steady_clock::now();
        // Tested after the state, so a connection that became ready during the last sleep still
        // succeeds.
        if (now >= deadline) {
            return fail("the sound server did not answer in time", PA_ERR_TIMEOUT);
        }
        // pa_threaded_mainloop_wait has no time limit, so a server that never answers is waited for in short
        // sleeps outside the lock instead.
        pa_threaded_mainloop_unlock(pulse->loop_);
        // With 3 ms left this sleeps 3 ms, not the full 5.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, pollStep));
        pa_threaded_mainloop_lock(pulse->loop_);
    }
}

// Must run without the lock held. Once the thread has stopped, no callback can run beside this
// code, so the rest needs no lock. The state callback is removed before the disconnect, which
// would otherwise report a termination through onFailed.
PulseContext::~PulseContext() {
    if (loop_ != nullptr) {
        pa_threaded_mainloop_stop(loop_);
    }
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_ != nullptr) {
        pa_threaded_mainloop_free(loop_);
    }
}

bool PulseContext::wait(pa_operation* operation) const {
    if (operation == nullptr) {
        return false;
    }
    // A failing connection cancels its operations, and the state callback wakes us for that too.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && isReady()) {
        // Releases the lock while asleep, so the event thread can run the callback. A signal wakes
        // all waiters, hence the loop checks its own operation again.
        pa_threaded_mainloop_wait(loop_);
    }
    // Read before the unref, which may free the operation.
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

int PulseContext::lastError() const {
    return context_ == nullptr ? PA_ERR_UNKNOWN : pa_context_errno(context_);
}

std::string PulseContext::lastErrorText() const {
    const int number = lastError();
    return std::string(pa_strerror(number)) + " (" + std::to_string(number) + ")";
}

bool PulseContext::isReady() const {
    return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

void PulseContext::stateChanged(pa_context* context, void* self) {
    auto* pulse = static_cast<PulseContext*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && !pulse->failedReported_) {
        // onFailed is still empty while connect runs, so a failure then shows only in connect's
        // result.
        pulse->failedReported_ = true;
        if (pulse->onFailed) {
            pulse->onFailed();
        }
    }
    pulse->signal();
}

} // namespace kestrova
