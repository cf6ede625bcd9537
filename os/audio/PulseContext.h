#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/thread-mainloop.h>
#include <string>

namespace kestrova {

// One connection to the sound server (PulseAudio, or PipeWire's pulse server) with its own event thread.
// Every libpulse call on `context()` and on streams made from it must hold `Lock` (or run in a callback,
// which already holds it). Never starts a daemon.
class PulseContext {
public:
    // Connects as `name`; `server` empty means the session's server ($PULSE_SERVER or the user's). Waits at
    // most `limit`; nothing when no server answered, with the reason in `error` and libpulse's error number
    // in `errorNumber` (PA_ERR_TIMEOUT when the limit passed) when they are given.
    static std::unique_ptr<PulseContext> connect(const std::string& name, const std::string& server,
                                                 std::chrono::milliseconds limit,
                                                 std::string* error = nullptr, int* errorNumber = nullptr);
    ~PulseContext();
    PulseContext(const PulseContext&) = delete;
    PulseContext& operator=(const PulseContext&) = delete;

    pa_context* context() const { return context_; }
    pa_threaded_mainloop* loop() const { return loop_; }

    // Holds the event thread's lock for a scope. Not to be taken inside a libpulse callback.
    class Lock {
    public:
        explicit Lock(const PulseContext& pulse) : loop_(pulse.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // With `Lock` held: waits until `operation` is done (its callback must call `signal()`), then unrefs it.
    // False when the operation was null or the connection failed meanwhile.
    bool wait(pa_operation* operation) const;

    // Wakes every `wait`; for callbacks of operations and streams.
    void signal() const { pa_threaded_mainloop_signal(loop_, 0); }

    // The connection's last error as libpulse's number and text, e.g. "Connection refused (6)".
    int lastError() const;
    std::string lastErrorText() const;

    // True while the connection is up.
    bool isReady() const;

    // Called once on the event thread (lock held) when the server goes away or the connection fails.
    std::function<void()> onFailed;

private:
    PulseContext() = default;
    static void stateChanged(pa_context* context, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool failedReported_ = false;
};

} // namespace kestrova
