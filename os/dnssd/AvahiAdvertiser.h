#pragma once

#include "os/dispatch/Queue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kestrova {

// Names one service on the local network (DNS-SD over multicast DNS) through the Avahi daemon, from
// start() until the advertiser is released. Avahi's work runs on a thread of its own; what the owner
// hears arrives as work on the owner's queue, and never after the advertiser is gone.
//
// It keeps the service up by itself: a name another machine already uses is given up for Avahi's next
// alternative ("Name #2"); when the daemon or the system bus goes away it waits for them and
// registers again, without limit and without noise.
class AvahiAdvertiser {
public:
    struct Service {
        std::string name; // fitted with ServiceName::fitting
        std::string type; // "_imacvessa._tcp"
        std::uint16_t port = 0;
    };

    // How long to wait before trying again after the bus or the daemon refused.
    static constexpr double retryDelay = 2.0;

    // Made, released and started on `queue`, which outlives it.
    AvahiAdvertiser(Queue& queue, Service service);
    ~AvahiAdvertiser();

    AvahiAdvertiser(const AvahiAdvertiser&) = delete;
    AvahiAdvertiser& operator=(const AvahiAdvertiser&) = delete;

    // The name the service is registered under, each time it is (again). Set before start().
    std::function<void(const std::string& name)> onRegistered;

    void start();

private:
    struct Core;

    Queue& queue_;
    std::shared_ptr<Core> core_;
    // Work hopped to the queue holds this weakly: released with the advertiser.
    std::shared_ptr<AvahiAdvertiser*> self_;
};

} // namespace kestrova
