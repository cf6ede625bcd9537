#pragma once

#include "os/dispatch/Queue.h"

#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace asio {
class io_context;
} // namespace asio

namespace kestrova {

// A queue served by one thread of its own, named after the queue ("vessa.host.core"; Linux keeps the
// first 15 bytes). Work is an asio io_context's handlers, so sockets made on context() complete their
// operations on this queue too.
//
// An exception that escapes work given to async() or a timer is a programming error and stops the
// program. Destroying the queue stops its thread; work that has not run by then is dropped unrun.
class SerialQueue final : public Queue {
public:
    explicit SerialQueue(std::string_view name);
    // Must not run on the queue's own thread.
    ~SerialQueue() override;

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Work work) override;
    Cancellable asyncAfter(double delay, Work work) override;
    Cancellable repeating(double firstDelay, double interval, Work work) override;
    void sync(Work work) override;
    bool isCurrent() const override;

    const std::string& name() const { return name_; }
    asio::io_context& context();

private:
    struct Inner;

    std::string name_;
    std::shared_ptr<Inner> inner_;
    std::thread thread_;
};

} // namespace kestrova
