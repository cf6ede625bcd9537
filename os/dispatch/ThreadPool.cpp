#include "os/dispatch/ThreadPool.h"

#include "core/platform/ProgrammingError.h"
#include "os/dispatch/ThreadName.h"

#include <algorithm>
#include <atomic>
#include <exception>

namespace kestrova {

struct ThreadPool::Job {
    std::size_t count = 0;
    const std::function<void(std::size_t)>* body = nullptr;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error; // the first one; written once, by whoever set `failed`
    int workers = 0;          // pool threads inside this job; guarded by the pool's lock
};

ThreadPool::ThreadPool(int threadCount, std::string_view name) : threadCount_(threadCount) {
    if (threadCount < 1) {
        programmingError("a thread pool needs at least one thread");
    }
    const std::string threadName(name);
    threads_.reserve(static_cast<std::size_t>(threadCount - 1));
    for (int i = 1; i < threadCount; ++i) {
        threads_.emplace_back([this, threadName] {
            ThreadName::setCurrent(threadName);
            work();
        });
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    jobsChanged_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

int ThreadPool::defaultThreadCount() {
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void ThreadPool::run(std::size_t count, const std::function<void(std::size_t index)>& body) {
    if (count == 0) {
        return;
    }
    if (count == 1 || threads_.empty()) {
        for (std::size_t i = 0; i < count; ++i) {
            body(i);
        }
        return;
    }

    Job job;
    job.count = count;
    job.body = &body;
    {
        std::lock_guard guard(lock_);
        open_.push_back(&job);
    }
    jobsChanged_.notify_all();

    runIndices(job);

    // Every index is taken; once the pool's threads have left the job, every call has returned and the
    // job (on this stack) may go.
    {
        std::unique_lock guard(lock_);
        std::erase(open_, &job);
        workerLeft_.wait(guard, [&] { return job.workers == 0; });
    }
    if (job.error) {
        std::rethrow_exception(job.error);
    }
}

void ThreadPool::runIndices(Job& job) {
    for (;;) {
        const std::size_t index = job.next.fetch_add(1, std::memory_order_relaxed);
        if (index >= job.count) {
            return;
        }
        if (job.failed.load(std::memory_order_acquire)) {
            // Skip what is left; claiming the remaining indices ends the loop everywhere.
            job.next.store(job.count, std::memory_order_relaxed);
            return;
        }
        try {
            (*job.body)(index);
        } catch (...) {
            if (!job.failed.exchange(true, std::memory_order_acq_rel)) {
                job.error = std::current_exception();
            }
        }
    }
}

void ThreadPool::work() {
    std::unique_lock guard(lock_);
    for (;;) {
        jobsChanged_.wait(guard, [&] { return stopping_ || !open_.empty(); });
        if (stopping_) {
            return;
        }
        Job* job = open_.front();
        ++job->workers;
        guard.unlock();
        runIndices(*job);
        guard.lock();
        leave(*job);
    }
}

void ThreadPool::leave(Job& job) {
    // Nothing is left to take, so no other thread should pick this job up again.
    std::erase(open_, &job);
    if (--job.workers == 0) {
        workerLeft_.notify_all();
    }
}

} // namespace kestrova
