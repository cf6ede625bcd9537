/*
 * Plays the controller for code that drives it, answering reads from public fields and turning
 * commands into short text lines in `calls`, in the order they came. The mirroring, studio and
 * audio setters change their field as well as the log, so a later read agrees with the last write.
 * A test that assigns a field directly leaves no line.
 */
#pragma once

#include "host/app/ControllerPort.h"

#include <string>
#include <vector>

namespace kestrova::test {

// A controller that keeps its switches and paired viewers in fields and writes down every call.
class FakeControllerPort final : public ControllerPort {
public:
    void answerPairing(int pairingId, bool accepted) override {
        calls.push_back("answerPairing " + std::to_string(pairingId) + (accepted ? " yes" : " no"));
    }
    void pauseStreaming() override { calls.push_back("pauseStreaming"); }
    void resumeStreaming() override { calls.push_back("resumeStreaming"); }

    bool mirroring() const override { return mirroringOn; }
    void setMirroring(bool on, bool save) override {
        mirroringOn = on;
        // Turning it on and saving gives "setMirroring on save"; off without saving gives
        // "setMirroring off".
        calls.push_back(std::string("setMirroring ") + (on ? "on" : "off") + (save ? " save" : ""));
    }
    void setCompression(bool on) override {
        calls.push_back(std::string("setCompression ") + (on ? "on" : "off"));
    }
    bool isStudioEnabled() const override { return studioOn; }
    void setStudioEnabled(bool on) override {
        studioOn = on;
        calls.push_back(std::string("setStudioEnabled ") + (on ? "on" : "off"));
    }
    bool isAudioEnabled() const override { return audioOn; }
    void setAudioEnabled(bool on) override {
        audioOn = on;
        calls.push_back(std::string("setAudioEnabled ") + (on ? "on" : "off"));
    }

    std::vector<PairingStore::Peer> pairedViewers() const override {
        // Reads are counted apart from `calls`, so polling the list does not disturb an expected
        // call sequence.
        ++peerReads;
        return peers;
    }
    void disconnectViewer() override { calls.push_back("disconnectViewer"); }
    void forgetPairedViewers() override {
        calls.push_back("forgetPairedViewers");
        peers.clear();
    }
    void forgetViewer(const std::vector<std::uint8_t>& viewerKey) override {
        // Just the key's first byte is logged, or -1 for an empty key: {9, 4} gives "forgetViewer
        // 9". The removal below compares the whole key.
        calls.push_back("forgetViewer " + std::to_string(viewerKey.empty() ? -1 : viewerKey.front()));
        std::erase_if(peers, [&](const PairingStore::Peer& peer) { return peer.key == viewerKey; });
    }

    void prepareForSleep() override { calls.push_back("prepareForSleep"); }
    void didWake() override { calls.push_back("didWake"); }
    void prepareToQuit(std::function<void()> completion) override {
        calls.push_back("prepareToQuit");
        // Runs before this method returns, so the caller must be ready for its completion at once.
        completion();
    }

    bool mirroringOn = false;
    bool studioOn = true;
    bool audioOn = true;
    std::vector<PairingStore::Peer> peers;
    mutable int peerReads = 0;
    std::vector<std::string> calls;
};

} // namespace kestrova::test
