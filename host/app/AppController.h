#pragma once

#include "host/app/ControllerPort.h"
#include "host/session/HostStatus.h"
#include "host/session/VessaServer.h"

#include <functional>

namespace kestrova {

// The session controller as the application holds it: the interface's operations, plus starting it with
// the three callbacks through which it reports, and sleep with a completion, so that the program can hold
// the system's sleep back until the viewers have had their goodbye.
//
// Main thread only; the callbacks run on the main thread.
class AppController : public ControllerPort {
public:
    struct Callbacks {
        std::function<void(const HostStatus& status)> onStatus;
        std::function<void(const VessaServer::PairingRequest& request)> onPairingRequest;
        std::function<void(int pairingId)> onPairingCancelled;
    };

    // Once: installs the callbacks, then starts.
    virtual void start(Callbacks callbacks) = 0;

    // The completion runs once on the main thread when every viewer has had its goodbye, or after a
    // second.
    virtual void prepareForSleep(std::function<void()> completion) = 0;
    using ControllerPort::prepareForSleep;
};

} // namespace kestrova
