#pragma once

#include "host/app/AppController.h"
#include "host/controller/HostController.h"

#include <memory>

namespace kestrova {

// The controller as the application and the interface model see it. Sleep is held back by the program's
// own inhibitor, which is released by the completion once the controller's goodbye is out; the
// interface's call needs none.
class HostControllerPort final : public AppController {
public:
    explicit HostControllerPort(std::shared_ptr<HostController> controller)
        : controller_(std::move(controller)) {}
    // The program lets go of the controller after its event loop: the streaming side ends now, on its own
    // queue, whoever still holds the controller.
    ~HostControllerPort() override { controller_->shutDown(); }
    HostControllerPort(const HostControllerPort&) = delete;
    HostControllerPort& operator=(const HostControllerPort&) = delete;

    void start(Callbacks callbacks) override {
        controller_->onStatus = std::move(callbacks.onStatus);
        controller_->onPairingRequest = std::move(callbacks.onPairingRequest);
        controller_->onPairingCancelled = std::move(callbacks.onPairingCancelled);
        controller_->start();
    }
    void answerPairing(int pairingId, bool accepted) override {
        controller_->answerPairing(pairingId, accepted);
    }
    void pauseStreaming() override { controller_->pauseStreaming(); }
    void resumeStreaming() override { controller_->resumeStreaming(); }
    bool mirroring() const override { return controller_->mirroring(); }
    void setMirroring(bool on, bool save) override { controller_->setMirroring(on, save); }
    void setCompression(bool on) override { controller_->setCompression(on); }
    bool isStudioEnabled() const override { return controller_->isStudioEnabled(); }
    void setStudioEnabled(bool on) override { controller_->setStudioEnabled(on); }
    bool isAudioEnabled() const override { return controller_->isAudioEnabled(); }
    void setAudioEnabled(bool on) override { controller_->setAudioEnabled(on); }
    std::vector<PairingStore::Peer> pairedViewers() const override {
        return controller_->pairings()->peers();
    }
    void disconnectViewer() override { controller_->disconnectViewer(); }
    void forgetPairedViewers() override { controller_->forgetPairedViewers(); }
    void forgetViewer(const std::vector<std::uint8_t>& viewerKey) override {
        controller_->forgetViewer(viewerKey);
    }
    void prepareForSleep() override { controller_->prepareForSleep({}); }
    void prepareForSleep(std::function<void()> completion) override {
        controller_->prepareForSleep(std::move(completion));
    }
    void didWake() override { controller_->didWake(); }
    void prepareToQuit(std::function<void()> completion) override {
        controller_->prepareToQuit(std::move(completion));
    }

    HostController& controller() { return *controller_; }

private:
    std::shared_ptr<HostController> controller_;
};

} // namespace kestrova
