#pragma once

#include "os/dispatch/Queue.h"
#include "os/sleep/SleepWatch.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kestrova {

// Sleep and wake from the login manager (org.freedesktop.login1 on the system bus): its PrepareForSleep
// signal, and a "delay" inhibitor for "sleep", which is an open file descriptor: closing it lets the
// sleep go on. The bus is read on a thread of its own, which also takes the inhibitor, so that the
// owner's thread never waits for the bus; reports hop to the owner's queue.
class LogindSleepWatch final : public SleepWatch {
public:
    // who and why: how the inhibitor is listed to the user. busAddress absent: the system bus.
    LogindSleepWatch(Queue& owner, std::string who, std::string why,
                     std::optional<std::string> busAddress = std::nullopt);
    ~LogindSleepWatch() override;
    LogindSleepWatch(const LogindSleepWatch&) = delete;
    LogindSleepWatch& operator=(const LogindSleepWatch&) = delete;

    std::optional<std::string> start() override;
    void takeInhibitor() override;
    void releaseInhibitor() override;
    bool holdsInhibitor() const override;

private:
    struct Bus;
    void run();

    Queue& owner_;
    const std::string who_;
    const std::string why_;
    const std::optional<std::string> busAddress_;
    std::unique_ptr<Bus> bus_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> wantInhibitor_{false};
    mutable std::mutex lock_;
    int inhibitor_ = -1;
    // Whether the owner still lives, for reports already on their way.
    std::shared_ptr<LogindSleepWatch*> alive_;
};

} // namespace kestrova
