#pragma once

#include "os/dispatch/Queue.h"
#include "tests/fakes/VirtualClock.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace kestrova {

// A queue for tests: nothing runs until the test says so, on the test's own thread, and time is a
// VirtualClock that only the test moves. Items run in the order of their due times, items due at the
// same time in the order in which they were queued, so every run of a test is the same.
// Other threads may queue work (an in-memory connection's peer on a real queue, for example).
class ManualQueue final : public Queue {
public:
    explicit ManualQueue(VirtualClock& clock);

    ManualQueue(const ManualQueue&) = delete;
    ManualQueue& operator=(const ManualQueue&) = delete;

    void async(Work work) override;
    Cancellable asyncAfter(double delay, Work work) override;
    Cancellable repeating(double firstDelay, double interval, Work work) override;
    // Runs the work that is due, then `work`, at once.
    void sync(Work work) override;
    // True on the thread that made the queue: the test drives everything from there.
    bool isCurrent() const override;

    // Runs everything due by the clock's present time, including work that running items queue for
    // now, and returns how many items ran. The clock does not move.
    std::size_t runDue();

    // Moves the clock forward by `seconds`, stopping at each item's due time to run it. Returns how
    // many items ran.
    std::size_t advance(double seconds);
    std::size_t advanceTo(double time);

    // Items waiting to run (cancelled ones do not count), and the due time of the earliest.
    std::size_t pendingCount() const;
    std::optional<double> nextDueTime() const;

    VirtualClock& clock() { return clock_; }

private:
    struct Item {
        Work work;
        Cancellable handle;  // empty for plain async work
        double interval = 0; // above 0 for repeating work
    };
    using Key = std::pair<double, std::uint64_t>; // due time, then the order of queueing

    void add(double due, Item item);
    std::optional<std::pair<Key, Item>> takeNext(double until);
    void dropCancelled() const;
    // Runs the earliest item due by `until`: nothing left (nullopt), ran (true) or found cancelled.
    std::optional<bool> runOne(double until);

    VirtualClock& clock_;
    const std::thread::id owner_;
    mutable std::mutex lock_;
    mutable std::map<Key, Item> items_;
    std::uint64_t nextOrder_ = 0;
    bool running_ = false;
};

} // namespace kestrova
