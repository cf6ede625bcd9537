#pragma once

#include "viewer/client/VessaClientDelegate.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::test {

// A client delegate that takes every call and does nothing with it: stand-ins that care about a few calls
// override those alone.
class IdleDelegate : public VessaClientDelegate {
public:
    void clientState(const ClientState&) override {}
    void clientConnected(const StreamConfig&, const std::string&) override {}
    void clientDisconnected(const std::string&) override {}
    void clientPairing(const std::string&, const std::string&) override {}
    void clientReceived(DecodedFrame) override {}
    void clientReceived(const CursorImage&) override {}
    void clientReceivedCursor(const CursorState&) override {}
    void clientReceivedAudioFormat(const AudioFormat&) override {}
    void clientReceivedAudio(const std::vector<std::uint8_t>&) override {}
    void clientReceivedVolume(const AudioVolume&) override {}
    void clientReceivedUpdate(std::uint32_t, std::vector<std::uint8_t>) override {}
    void clientStats(const ViewerStats&) override {}
    void clientLog(const std::string&) override {}
};

} // namespace kestrova::test
