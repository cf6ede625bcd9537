/*
 * Frames a raw ICC profile as a message, and on receipt checks its size and signature before
 * returning a copy.
 */
#include "core/messages/ColourProfileMessage.h"

#include "core/messages/MessageHeader.h"
#include "core/messages/ProtocolError.h"

#include <string>

namespace kestrova::ColourProfileMessage {

std::vector<std::uint8_t> message(std::span<const std::uint8_t> icc) {
    return makeMessage(MessageType::colourProfile, icc);
}

std::vector<std::uint8_t> decode(std::span<const std::uint8_t> payload) {
    // Both limits are themselves accepted. This test must come first: it guarantees that bytes 36
    // to 39 exist when the signature is read.
    if (payload.size() < minSize || payload.size() > maxSize) {
        throw ProtocolError("bad colour profile size " + std::to_string(payload.size()));
    }
    // Every ICC profile carries its file signature at offset 36.
    if (payload[36] != 'a' || payload[37] != 'c' || payload[38] != 's' || payload[39] != 'p') {
        throw ProtocolError("not an ICC profile");
    }
    return {payload.begin(), payload.end()};
}

} // namespace kestrova::ColourProfileMessage
