/*
 * Posts work to the Qt application's thread as queued calls, so it runs from the event loop even
 * when the caller is already on that thread. asyncAfter and repeating go through async first,
 * because their timers have to be created on the thread whose event loop drives them. Cancelling
 * stops no timer directly: the handle is looked at when the timer fires. sync instead blocks its
 * caller until the work has run.
 */
#include "os/qtloop/QtMainQueue.h"

#include "core/platform/ProgrammingError.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

namespace kestrova {

namespace {

// Rounds up so that a short wait doesn't become none: 0.0101 s gives 11 ms. Negative values and
// NaN fail the comparison and give 0, and the cap keeps the cast within int.
int milliseconds(double seconds) {
    if (!(seconds > 0)) {
        return 0;
    }
    return static_cast<int>(std::min(std::ceil(seconds * 1000.0), 2'000'000'000.0));
}

} // namespace

void QtMainQueue::async(Work work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

Cancellable QtMainQueue::asyncAfter(double delay, Work work) {
    Cancellable handle = Cancellable::make();
    const int wait = milliseconds(delay);
    async([handle, wait, work = std::move(work)]() mutable {
        QTimer::singleShot(wait, QCoreApplication::instance(), [handle, work = std::move(work)] {
            if (!handle.isCancelled()) {
                work();
            }
        });
    });
    return handle;
}

Cancellable QtMainQueue::repeating(double firstDelay, double interval, Work work) {
    if (!(interval > 0)) {
        programmingError("a repeating timer needs an interval above 0");
    }
    Cancellable handle = Cancellable::make();
    const int first = milliseconds(firstDelay);
    const int every = std::max(1, milliseconds(interval));
    async([handle, first, every, work = std::move(work)]() mutable {
        auto* timer = new QTimer(QCoreApplication::instance());
        timer->setInterval(every);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, handle, work] {
            if (handle.isCancelled()) {
                timer->stop();
                timer->deleteLater();
                return;
            }
            work();
        });
        QTimer::singleShot(first, timer, [timer, handle, work] {
            if (handle.isCancelled()) {
                timer->deleteLater();
                return;
            }
            // The interval starts only once the first run has returned: with first 500, every 200
            // and work taking 50 ms, the second run comes at about 750 ms.
            work();
            timer->start();
        });
    });
    return handle;
}

void QtMainQueue::sync(Work work) {
    if (isCurrent()) {
        programmingError("sync() on the main queue from the main thread");
    }
    // Carries an exception out of the event loop to the blocked caller, which rethrows it. The
    // caller's wait also keeps the captured references alive.
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

bool QtMainQueue::isCurrent() const {
    const auto* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

} // namespace kestrova
