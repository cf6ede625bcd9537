/*
 * Runs queued work on virtual time, and only when the thread that made the queue drives it. Work
 * is kept in `items_` by due time; runDue() and advance() both end in advanceTo(), which takes due
 * entries one by one through runOne() and moves the clock to each one's time. `lock_` guards the
 * entries, so other threads may add work, while running stays with the owner.
 */
#include "tests/fakes/ManualQueue.h"

#include "core/platform/ProgrammingError.h"

#include <cmath>
#include <iterator>

namespace kestrova {

namespace {

// A NaN would break the ordering of the keys, so it is refused; a negative delay counts as 0, due
// now.
double validDelay(double seconds) {
    if (std::isnan(seconds)) {
        programmingError("a delay that is not a number");
    }
    return std::fmax(seconds, 0.0);
}

} // namespace

ManualQueue::ManualQueue(VirtualClock& clock) : clock_(clock), owner_(std::this_thread::get_id()) {}

void ManualQueue::add(double due, Item item) {
    std::lock_guard guard(lock_);
    // The counter breaks ties: two works due at the same time run in the order they were added.
    items_.emplace(Key{due, nextOrder_++}, std::move(item));
}

void ManualQueue::async(Work work) {
    add(clock_.now(), Item{std::move(work), {}, 0});
}

Cancellable ManualQueue::asyncAfter(double delay, Work work) {
    Cancellable handle = Cancellable::make();
    add(clock_.now() + validDelay(delay), Item{std::move(work), handle, 0});
    return handle;
}

Cancellable ManualQueue::repeating(double firstDelay, double interval, Work work) {
    // Written as a negation so that NaN is refused too.
    if (!(interval > 0) || !std::isfinite(interval)) {
        programmingError("repeating work needs an interval above 0");
    }
    Cancellable handle = Cancellable::make();
    add(clock_.now() + validDelay(firstDelay), Item{std::move(work), handle, interval});
    return handle;
}

void ManualQueue::sync(Work work) {
    if (running_) {
        programmingError("sync onto a manual queue from its own work");
    }
    // Work that is already due goes first, which keeps the queue's order.
    runDue();
    work();
}

bool ManualQueue::isCurrent() const {
    return std::this_thread::get_id() == owner_;
}

void ManualQueue::dropCancelled() const {
    // Callers hold `lock_`.
    std::erase_if(items_, [](const auto& entry) { return entry.second.handle.isCancelled(); });
}

std::optional<std::pair<ManualQueue::Key, ManualQueue::Item>> ManualQueue::takeNext(double until) {
    std::lock_guard guard(lock_);
    // Dropped before looking, so a cancelled entry does not move the clock to its time.
    dropCancelled();
    if (items_.empty() || items_.begin()->first.first > until) {
        return std::nullopt;
    }
    // The entry leaves the map and the lock is released before the work runs, so the work can
    // queue more.
    auto node = items_.extract(items_.begin());
    return std::pair{node.key(), std::move(node.mapped())};
}

// Empty means nothing is due by `until`, false that the entry taken was cancelled, true that it
// ran.
std::optional<bool> ManualQueue::runOne(double until) {
    if (std::this_thread::get_id() != owner_) {
        programmingError("a manual queue runs on the thread that made it");
    }
    auto next = takeNext(until);
    if (!next) {
        return std::nullopt;
    }
    auto& [key, item] = *next;
    // An overdue entry runs at the present time; the clock is not set back.
    if (key.first > clock_.now()) {
        clock_.set(key.first);
    }
    if (item.handle.isCancelled()) {
        return false; // cancelled from another thread between taking and running
    }
    running_ = true;
    // Clears the flag even when the work throws.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{running_};
    item.work();
    if (item.interval > 0 && !item.handle.isCancelled()) {
        // As on a real queue, a late tick does not bring the ticks it missed.
        double due = key.first + item.interval;
        // With an interval of 1, a tick due at 1 whose work moves the clock to 3.5 would next be
        // due at 2; floor(1.5 + 1) = 2 intervals are added, giving 4. The result lies after the
        // present time.
        if (due <= clock_.now()) {
            due += std::floor((clock_.now() - due) / item.interval + 1) * item.interval;
        }
        add(due, std::move(item));
    }
    return true;
}

std::size_t ManualQueue::runDue() {
    return advanceTo(clock_.now());
}

std::size_t ManualQueue::advance(double seconds) {
    return advanceTo(clock_.now() + validDelay(seconds));
}

std::size_t ManualQueue::advanceTo(double time) {
    if (running_) {
        programmingError("a manual queue driven from its own work");
    }
    std::size_t ran = 0;
    // Work queued by running work joins this pass if it is due by `time`. Ticks every 3 seconds
    // from 3 run at 3, 6 and 9 when advancing from 0 to 10, and the clock then ends at 10.
    while (const std::optional<bool> ranOne = runOne(time)) {
        ran += *ranOne ? 1 : 0;
    }
    if (time > clock_.now()) {
        clock_.set(time);
    }
    return ran;
}

std::size_t ManualQueue::pendingCount() const {
    std::lock_guard guard(lock_);
    // Repeating work counts once, for its next tick.
    dropCancelled();
    return items_.size();
}

std::optional<double> ManualQueue::nextDueTime() const {
    std::lock_guard guard(lock_);
    dropCancelled();
    if (items_.empty()) {
        return std::nullopt;
    }
    return items_.begin()->first.first;
}

} // namespace kestrova
