#pragma once

#include "os/dispatch/ParallelFor.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrova {

// A fixed set of threads that work on parallel loops together with the thread that asked for the loop.
// Each run() shares out its own indices only: concurrent runs never call each other's bodies, though the
// pool's threads serve whichever runs are open.
//
// When a body throws, indices not yet begun are skipped, run() waits for the calls in progress and then
// rethrows the first exception on the calling thread.
class ThreadPool final : public ParallelFor {
public:
    // threadCount counts the caller: a pool of 1 starts no thread and runs every loop on the caller.
    // The pool's threads are named `name`.
    explicit ThreadPool(int threadCount, std::string_view name = "vessa.pool");
    ~ThreadPool() override;

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // One thread per processor, at least 1.
    static int defaultThreadCount();

    void run(std::size_t count, const std::function<void(std::size_t index)>& body) override;
    int threadCount() const override { return threadCount_; }

private:
    struct Job;

    void work();
    static void runIndices(Job& job);
    void leave(Job& job);

    const int threadCount_;
    std::mutex lock_;
    std::condition_variable jobsChanged_;
    std::condition_variable workerLeft_;
    std::deque<Job*> open_; // runs that still have indices nobody has taken
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace kestrova
