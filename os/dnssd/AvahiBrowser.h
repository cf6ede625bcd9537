#pragma once

#include "os/dnssd/ServiceBrowser.h"
#include "os/net/InterfaceKinds.h"

#include <memory>
#include <string>

namespace kestrova {

// Browses for one service type through the Avahi daemon. Avahi reports a service once per interface and
// address family; the results group those into one result per service instance, with its interfaces in
// the order they first appeared. Avahi's work runs on a thread of its own; results and the failure arrive
// as work on the queue the browser was started on, and never after cancel() or release.
//
// A daemon that is not running, or one that goes away, is a failure ("Daemon not running"): the owner
// decides when to browse again.
class AvahiBrowser final : public ServiceBrowser {
public:
    // `kinds` outlives the browser.
    AvahiBrowser(std::string type, TcpParameters parameters, const InterfaceKinds& kinds);
    ~AvahiBrowser() override;

    AvahiBrowser(const AvahiBrowser&) = delete;
    AvahiBrowser& operator=(const AvahiBrowser&) = delete;

    void start(Queue& queue) override;
    void cancel() override;

    // The maker for the program, describing interfaces with the system's facts.
    static Maker maker();

private:
    struct Core;

    std::shared_ptr<Core> core_;
    // Work hopped to the queue holds this weakly: released with the browser, or emptied by cancel().
    std::shared_ptr<AvahiBrowser*> self_;
};

} // namespace kestrova
