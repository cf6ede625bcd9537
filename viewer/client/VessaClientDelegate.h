#pragma once

#include "core/messages/AudioFormat.h"
#include "core/messages/AudioVolume.h"
#include "core/messages/CursorImage.h"
#include "core/messages/CursorState.h"
#include "core/messages/StreamConfig.h"
#include "core/messages/ViewerStats.h"
#include "viewer/client/ClientState.h"
#include "viewer/decoding/DecodedFrame.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

// How the session client reports to the application. The client holds its delegate weakly and calls
// every operation on the client's queue: a conformer hops to the main thread for interface work and
// never blocks the queue.
class VessaClientDelegate {
public:
    virtual ~VessaClientDelegate() = default;

    // The connection state changed.
    virtual void clientState(const ClientState& state) = 0;
    // A stream configuration arrived.
    virtual void clientConnected(const StreamConfig& config, const std::string& hostName) = 0;
    // The client dropped its connection; the reason is for nobody in particular.
    virtual void clientDisconnected(const std::string& reason) = 0;
    // The pairing code (six digits) is known and must be shown.
    virtual void clientPairing(const std::string& code, const std::string& hostName) = 0;
    // A frame or refine has been decoded; its buffer goes back to the client's pool once drawn.
    virtual void clientReceived(DecodedFrame frame) = 0;
    virtual void clientReceived(const CursorImage& image) = 0;
    virtual void clientReceivedCursor(const CursorState& cursor) = 0;
    virtual void clientReceivedAudioFormat(const AudioFormat& format) = 0;
    // 16-bit stereo samples as they arrived.
    virtual void clientReceivedAudio(const std::vector<std::uint8_t>& samples) = 0;
    virtual void clientReceivedVolume(const AudioVolume& volume) = 0;
    virtual void clientReceivedUpdate(std::uint32_t build, std::vector<std::uint8_t> zip) = 0;
    // A statistics report was just sent.
    virtual void clientStats(const ViewerStats& stats) = 0;
    // A progress line, after it was logged.
    virtual void clientLog(const std::string& line) = 0;
};

} // namespace kestrova
