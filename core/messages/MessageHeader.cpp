/*
 * Reads the fixed header at the front of a message and builds whole messages from a payload that
 * is already encoded.
 */
#include "core/messages/MessageHeader.h"

#include "core/messages/ByteWriter.h"
#include "core/messages/Vessa.h"
#include "core/platform/ProgrammingError.h"

namespace kestrova {

MessageHeader parseHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < static_cast<std::size_t>(Vessa::headerSize)) {
        programmingError("parseHeader needs 8 bytes");
    }
    // The length is little-endian in bytes 4 to 7, so 0, 1, 0, 0 there means 256.
    return {bytes[0], bytes[1], readU32(bytes.data(), 4)};
}

std::vector<std::uint8_t> makeMessage(MessageType type, std::span<const std::uint8_t> payload) {
    ByteWriter writer(payload.size() + Vessa::headerSize);
    writer.header(type, payload.size());
    writer.bytes(payload);
    return std::move(writer.data);
}

} // namespace kestrova
