#include "os/dispatch/SerialQueue.h"

#include "core/platform/ProgrammingError.h"
#include "os/dispatch/ThreadName.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cmath>
#include <exception>
#include <future>
#include <optional>

namespace kestrova {

namespace {

using Steady = std::chrono::steady_clock;

Steady::duration toDuration(double seconds) {
    if (std::isnan(seconds)) {
        programmingError("a delay that is not a number");
    }
    // A day is far beyond any delay of ours and keeps the conversion inside the clock's range.
    const double clamped = std::fmin(std::fmax(seconds, 0.0), 86400.0 * 365);
    return std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(clamped));
}

// Work that runs again and again. Its timer is touched on the queue's thread only.
struct Repeater {
    explicit Repeater(asio::io_context& context) : timer(context) {}

    asio::steady_timer timer;
    Queue::Work work;
    Cancellable handle;
    Steady::duration interval{};
    Steady::time_point due;
};

void arm(const std::shared_ptr<Repeater>& repeater) {
    repeater->timer.expires_at(repeater->due);
    repeater->timer.async_wait([repeater](const asio::error_code& error) {
        if (error || repeater->handle.isCancelled()) {
            return;
        }
        repeater->work();
        if (repeater->handle.isCancelled()) {
            return;
        }
        // A late tick is not followed by the ones it missed.
        const Steady::time_point now = Steady::now();
        repeater->due += repeater->interval;
        if (repeater->due <= now) {
            const auto missed = (now - repeater->due) / repeater->interval + 1;
            repeater->due += missed * repeater->interval;
        }
        arm(repeater);
    });
}

// Cancelling wakes the timer early on the queue's thread, so the work and what it holds are released
// now rather than when the timer would have fired.
template <typename Timer>
std::function<void()> wakeOnCancel(std::weak_ptr<asio::io_context> context, std::weak_ptr<Timer> timer) {
    return [context = std::move(context), timer = std::move(timer)] {
        if (const auto live = context.lock()) {
            asio::post(*live, [timer] {
                if (const auto t = timer.lock()) {
                    t->cancel();
                }
            });
        }
    };
}

} // namespace

struct SerialQueue::Inner {
    // Shared so that a handle cancelled after the queue is gone finds no context rather than a dangling
    // one. No concurrency hint of 1: with it, work queued from the queue's own thread waits in a
    // thread-private list until the running item returns, so work another thread queues in between (as
    // soon as a sync has returned) would overtake it.
    std::shared_ptr<asio::io_context> context = std::make_shared<asio::io_context>();
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning{context->get_executor()};
};

SerialQueue::SerialQueue(std::string_view name) : name_(name), inner_(std::make_shared<Inner>()) {
    thread_ = std::thread([context = inner_->context, threadName = name_] {
        ThreadName::setCurrent(threadName);
        try {
            context->run();
        } catch (const std::exception& error) {
            programmingError("work on queue " + threadName + " threw: " + error.what());
        } catch (...) {
            programmingError("work on queue " + threadName + " threw");
        }
    });
}

SerialQueue::~SerialQueue() {
    if (isCurrent()) {
        programmingError("serial queue " + name_ + " destroyed from its own thread");
    }
    inner_->keepRunning.reset();
    inner_->context->stop();
    thread_.join();
}

asio::io_context& SerialQueue::context() {
    return *inner_->context;
}

void SerialQueue::async(Work work) {
    asio::post(*inner_->context, std::move(work));
}

Cancellable SerialQueue::asyncAfter(double delay, Work work) {
    const Steady::time_point due = Steady::now() + toDuration(delay);
    auto timer = std::make_shared<asio::steady_timer>(*inner_->context);
    Cancellable handle = Cancellable::make(wakeOnCancel<asio::steady_timer>(inner_->context, timer));
    // The timer is armed on the queue's thread, where alone it is touched.
    asio::post(*inner_->context, [timer, handle, due, work = std::move(work)]() mutable {
        timer->expires_at(due);
        timer->async_wait([timer, handle, work = std::move(work)](const asio::error_code& error) {
            if (error || handle.isCancelled()) {
                return;
            }
            work();
        });
    });
    return handle;
}

Cancellable SerialQueue::repeating(double firstDelay, double interval, Work work) {
    if (!(interval > 0)) {
        programmingError("repeating work needs an interval above 0");
    }
    auto repeater = std::make_shared<Repeater>(*inner_->context);
    repeater->work = std::move(work);
    repeater->interval = std::max(toDuration(interval), Steady::duration(1));
    repeater->due = Steady::now() + toDuration(firstDelay);
    std::weak_ptr<Repeater> weakRepeater = repeater;
    std::weak_ptr<asio::io_context> weakContext = inner_->context;
    repeater->handle = Cancellable::make([weakContext, weakRepeater] {
        if (const auto live = weakContext.lock()) {
            asio::post(*live, [weakRepeater] {
                if (const auto r = weakRepeater.lock()) {
                    r->timer.cancel();
                }
            });
        }
    });
    Cancellable handle = repeater->handle;
    asio::post(*inner_->context, [repeater] { arm(repeater); });
    return handle;
}

void SerialQueue::sync(Work work) {
    if (isCurrent()) {
        programmingError("sync onto serial queue " + name_ + " from its own thread");
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    asio::post(*inner_->context, [&] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

bool SerialQueue::isCurrent() const {
    return inner_->context->get_executor().running_in_this_thread();
}

} // namespace kestrova
