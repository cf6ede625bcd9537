/*
 * Stands in for the app controller in tests: the start, pairing, pause, resume, sleep, wake and
 * quit calls add a line to one ordered list, while the other setters do nothing. Completions are
 * stored, not run, so the test decides when sleep or quit finishes.
 */
#pragma once

#include "host/app/AppController.h"

#include <functional>
#include <string>
#include <vector>

namespace kestrova::test {

// A controller that writes down every call, keeps the callbacks it was started with so the test can
// report through them, and keeps the sleep and quit completions until the test runs them.
class FakeAppController final : public AppController {
public:
    void start(Callbacks given) override {
        calls.push_back("start");
        callbacks = std::move(given);
    }
    // Pairing 7 accepted is written as "answerPairing 7 yes".
    void answerPairing(int pairingId, bool accepted) override {
        calls.push_back("answerPairing " + std::to_string(pairingId) + (accepted ? " yes" : " no"));
    }
    void pauseStreaming() override { calls.push_back("pauseStreaming"); }
    void resumeStreaming() override { calls.push_back("resumeStreaming"); }
    bool mirroring() const override { return false; }
    void setMirroring(bool, bool) override {}
    void setCompression(bool) override {}
    // Stays true even after setStudioEnabled(false).
    bool isStudioEnabled() const override { return true; }
    void setStudioEnabled(bool) override {}
    bool isAudioEnabled() const override { return true; }
    void setAudioEnabled(bool) override {}
    std::vector<PairingStore::Peer> pairedViewers() const override {
        // Counted apart from `calls`, so reading the peers does not disturb a check of the call
        // order.
        ++peerReads;
        return {};
    }
    void disconnectViewer() override {}
    void forgetPairedViewers() override {}
    void forgetViewer(const std::vector<std::uint8_t>&) override {}
    void prepareForSleep() override { calls.push_back("prepareForSleep"); }
    // Logs the same text as the overload without a completion; a later call replaces the stored
    // one.
    void prepareForSleep(std::function<void()> completion) override {
        calls.push_back("prepareForSleep");
        sleepCompletion = std::move(completion);
    }
    void didWake() override { calls.push_back("didWake"); }
    void prepareToQuit(std::function<void()> completion) override {
        calls.push_back("prepareToQuit");
        quitCompletion = std::move(completion);
    }

    std::vector<std::string> calls;
    Callbacks callbacks;
    // Empty until the matching call arrives, and running an empty function throws.
    std::function<void()> sleepCompletion;
    std::function<void()> quitCompletion;
    mutable int peerReads = 0;
};

} // namespace kestrova::test
