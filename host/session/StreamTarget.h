#pragma once

#include "core/platform/MessageBytes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrova {

// What the controller needs of the server while it streams: where the picture goes, the stream's
// token, the link it runs over and the key of the viewer it serves. Every call on the core queue.
class StreamTarget {
public:
    virtual ~StreamTarget() = default;

    // The current stream token; 0 before any viewer has streamed.
    virtual std::uint32_t token() const = 0;
    // Whether a viewer is the streaming peer now.
    virtual bool hasStreamingPeer() const = 0;
    // The display name of the streaming connection's link ("Thunderbolt Bridge", "This Mac").
    virtual std::optional<std::string> link() const = 0;
    // The identity key of the streaming viewer, else of the parked one.
    virtual std::optional<std::vector<std::uint8_t>> viewerKey() const = 0;

    // Whole messages (stream configuration, frames, refines) on the streaming peer's channel; dropped
    // without one. Returns whether there was one. `taken`, if given, runs once the network has taken
    // them, never when the connection ends first.
    virtual bool sendToStream(MessageBytes messages, std::function<void()> taken = {}) = 0;
    // Pointer and audio messages: on the cursor channel, else the streaming peer's channel, else dropped.
    virtual bool sendRealtime(std::vector<std::uint8_t> messages) = 0;

    // Ends the streaming peer's connection (no error), if there is one.
    virtual void closeStream() = 0;
    // Ends every connection of the viewer with this identity key.
    virtual void closeViewer(std::span<const std::uint8_t> viewerKey) = 0;
};

} // namespace kestrova
