#pragma once

#include "host/controller/HostController.h"
#include "os/dispatch/Queue.h"
#include "os/screenprofile/DisplayProfiles.h"

#include <memory>
#include <string>

namespace kestrova {

class SerialQueue;
class ThreadPool;
class XcbDisplays;
class XcbVirtualDisplays;
class SessionCapturePermission;

// The Linux platform behind the host controller: X11 capture, displays, virtual displays, pointer and
// colour profiles, the PulseAudio sound tap, the listener advertised through Avahi, the standard settings
// and key files. Kept by the program for as long as the controller lives.
class StandardControllerParts {
public:
    // On the X display named (empty: $DISPLAY), with the program's main queue; the standard settings
    // must be open.
    explicit StandardControllerParts(Queue& main, std::string displayName = {});
    ~StandardControllerParts();
    StandardControllerParts(const StandardControllerParts&) = delete;
    StandardControllerParts& operator=(const StandardControllerParts&) = delete;

    // The controller's parts; they point into this object.
    HostController::Deps deps();

private:
    Queue& main_;
    const std::string displayName_;
    std::shared_ptr<ThreadPool> pool_;
    std::unique_ptr<SerialQueue> encodeWorker_;
    std::unique_ptr<XcbDisplays> displays_;
    std::unique_ptr<XcbVirtualDisplays> virtualDisplays_;
    std::unique_ptr<SessionCapturePermission> permission_;
    std::unique_ptr<DisplayProfiles> profiles_;
};

} // namespace kestrova
