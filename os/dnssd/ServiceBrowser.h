#pragma once

#include "os/dispatch/Queue.h"
#include "os/dnssd/BrowseResult.h"
#include "os/net/TcpParameters.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrova {

// Watches the local network for the services of one type. After start(queue), every change of the set
// of services arrives on that queue as the whole set; a failure of the discovery service arrives once,
// with its description, and the browser reports nothing more. After cancel() (or release) nothing is
// reported at all. Callbacks may release the browser.
class ServiceBrowser {
public:
    using ResultsHandler = std::function<void(const std::vector<BrowseResult>& results)>;
    using FailureHandler = std::function<void(const std::string& error)>;

    // Makes a browser for a service type ("_imacvessa._tcp"), looking on every interface or, where the
    // parameters name one, on that one only.
    using Maker = std::function<std::shared_ptr<ServiceBrowser>(const std::string& type,
                                                                const TcpParameters& parameters)>;

    virtual ~ServiceBrowser() = default;

    // Set before start().
    ResultsHandler onResults;
    FailureHandler onFailure;

    virtual void start(Queue& queue) = 0;
    virtual void cancel() = 0;
};

} // namespace kestrova
