#pragma once

#include "core/messages/Hello.h"
#include "core/messages/StreamConfig.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// What display and capture management needs of the streaming side. Every call runs on the core queue;
// the display side reaches it only by queueing work there.
class DisplaySession {
public:
    // Who arrived, as the server knows them when the viewer's hello arrives.
    struct Arrival {
        // The stream that the hello starts; work meant for it is dropped once another has begun.
        std::uint32_t token = 0;
        // The identity key of the streaming viewer, else of the parked one.
        std::optional<std::vector<std::uint8_t>> viewerKey;
    };

    virtual ~DisplaySession() = default;

    // A viewer said hello: nothing is in flight any more, its wishes (audio, Studio) are noted and the
    // status names it, its link and its size, with any error cleared.
    virtual Arrival viewerArrived(const Hello& hello) = 0;
    // The streaming viewer left: nothing is in flight, sound and Studio follow, and the status forgets
    // the viewer, its link and its colour profile.
    virtual void viewerLeft() = 0;

    // Starts streaming for the stream `token`, unless another has begun since.
    virtual void beginStreaming(std::uint32_t token, int width, int height, bool newDisplay,
                                StreamColour colour) = 0;
    // An error for the log and the status.
    virtual void report(const std::string& text) = 0;
    // The status error goes when it is still this text.
    virtual void clearError(const std::string& text) = 0;
    // Ends the streaming viewer's connection when the stream `token` is still the current one.
    virtual void closeStream(std::uint32_t token) = 0;
    // The newest picture belonged to a display that is gone; the next one is examined whole.
    virtual void releaseLatest() = 0;
    // The name of the display being mirrored, for the status; nothing while extending.
    virtual void setMirroredDisplay(std::optional<std::string> name) = 0;
    // The profile now known to be on the virtual display.
    virtual void setNativeProfileName(std::optional<std::string> name) = 0;
};

} // namespace kestrova
