#pragma once

#include "core/pairing/PairingStore.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kestrova {

// What the interface asks of the host's session controller: its operations and the readings the views
// need. The controller itself reports to the interface through its onStatus, onPairingRequest and
// onPairingCancelled callbacks, which the application wires to the model and the pairing prompt.
//
// Main thread only. Operations return at once; the controller does the work on its own queue, so a
// reading made right after a write may still show the old value where the controller says so.
class ControllerPort {
public:
    virtual ~ControllerPort() = default;

    virtual void answerPairing(int pairingId, bool accepted) = 0;
    virtual void pauseStreaming() = 0;
    virtual void resumeStreaming() = 0;

    virtual bool mirroring() const = 0;
    virtual void setMirroring(bool on, bool save) = 0;
    virtual void setCompression(bool on) = 0;
    // The stored settings, read now.
    virtual bool isStudioEnabled() const = 0;
    virtual void setStudioEnabled(bool on) = 0;
    virtual bool isAudioEnabled() const = 0;
    virtual void setAudioEnabled(bool on) = 0;

    // The paired viewers as the pairing store keeps them.
    virtual std::vector<PairingStore::Peer> pairedViewers() const = 0;
    virtual void disconnectViewer() = 0;
    virtual void forgetPairedViewers() = 0;
    virtual void forgetViewer(const std::vector<std::uint8_t>& viewerKey) = 0;

    virtual void prepareForSleep() = 0;
    virtual void didWake() = 0;
    // The completion runs once on the main thread, at the latest a second after the call.
    virtual void prepareToQuit(std::function<void()> completion) = 0;
};

} // namespace kestrova
