#pragma once

#include <cstdint>
#include <optional>

namespace kestrova {

// One byte on the wire; the value is the kind's place in the list counted from 1.
enum class MessageType : std::uint8_t {
    hello = 1,
    cursorHello = 2,
    config = 3,
    frame = 4,
    ack = 5,
    cursor = 6,
    cursorImage = 7,
    audioFormat = 8,
    audio = 9,
    audioVolume = 10,
    ping = 11,
    update = 12,
    handshake = 13,
    pairBegin = 14,
    pairNonce = 15,
    pairReveal = 16,
    pairResult = 17,
    viewerStats = 18,
    goodbye = 19,
    colourProfile = 20,
    refine = 21,
};

// No kind for 0 or for 22-255.
constexpr std::optional<MessageType> messageTypeFromByte(std::uint8_t value) {
    if (value < 1 || value > 21) {
        return std::nullopt;
    }
    return static_cast<MessageType>(value);
}

constexpr std::uint8_t wireValue(MessageType type) {
    return static_cast<std::uint8_t>(type);
}

} // namespace kestrova
