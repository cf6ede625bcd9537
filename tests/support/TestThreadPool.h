/*
 * Shares a loop's indices among worker threads and the calling thread through an atomic counter.
 * run() publishes the body, the count and a new generation under mutex_, wakes the workers, claims
 * indices itself, then waits until busy_ falls to zero. That wait matters because body_ merely
 * points at the caller's function, and because next_ may be reset only when no worker is still
 * claiming.
 */
#pragma once

#include "os/dispatch/ParallelFor.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova::test {

// Test helper: a small fixed pool of worker threads for the ParallelFor interface, so that tests and
// benchmarks run loops on several threads. The caller takes part; runs from several threads queue up.
class TestThreadPool final : public ParallelFor {
public:
    explicit TestThreadPool(int threads) : threads_(threads < 1 ? 1 : threads) {
        // Counts from 1 because the calling thread is one of threads_; a pool of one has no
        // workers.
        for (int i = 1; i < threads_; ++i) {
            workers_.emplace_back([this] { work(); });
        }
    }

    ~TestThreadPool() override {
        {
            const std::lock_guard guard(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& worker : workers_) {
            worker.join();
        }
    }

    TestThreadPool(const TestThreadPool&) = delete;
    TestThreadPool& operator=(const TestThreadPool&) = delete;

    void run(std::size_t count, const std::function<void(std::size_t index)>& body) override {
        if (count == 0) {
            return;
        }
        // Held for the whole run, so a body must not start another non-empty run on the same pool:
        // it would wait for itself.
        const std::lock_guard oneRunAtATime(runMutex_);
        {
            const std::lock_guard guard(mutex_);
            body_ = &body;
            count_ = count;
            next_.store(0);
            // Every worker is counted, even one that wakes too late to get an index.
            busy_ = workers_.size();
            ++generation_;
        }
        wake_.notify_all();
        claim(body, count);
        std::unique_lock guard(mutex_);
        done_.wait(guard, [this] { return busy_ == 0; });
        body_ = nullptr;
    }

    int threadCount() const override { return threads_; }

private:
    void claim(const std::function<void(std::size_t)>& body, std::size_t count) {
        // fetch_add returns the value before the addition, so each index goes to one thread. The
        // counter ends beyond count.
        for (std::size_t index = next_.fetch_add(1); index < count; index = next_.fetch_add(1)) {
            body(index);
        }
    }

    void work() {
        // Starts at the initial generation, so a thread that first gets here after run() has
        // published still joins that run.
        std::uint64_t seen = 0;
        for (;;) {
            const std::function<void(std::size_t)>* body = nullptr;
            std::size_t count = 0;
            {
                std::unique_lock guard(mutex_);
                wake_.wait(guard, [&] { return stopping_ || generation_ != seen; });
                if (stopping_) {
                    return;
                }
                seen = generation_;
                body = body_;
                count = count_;
            }
            claim(*body, count);
            {
                const std::lock_guard guard(mutex_);
                --busy_;
            }
            done_.notify_one();
        }
    }

    int threads_;
    std::vector<std::thread> workers_;
    std::mutex runMutex_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t)>* body_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    std::size_t busy_ = 0;
    std::uint64_t generation_ = 0;
    bool stopping_ = false;
};

} // namespace kestrova::test
