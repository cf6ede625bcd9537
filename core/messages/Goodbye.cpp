/*
 * Carries the reason for stopping as a one-byte payload behind the header.
 */
#include "core/messages/Goodbye.h"

#include "core/messages/ByteReader.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/Vessa.h"

namespace kestrova {

std::vector<std::uint8_t> Goodbye::message() const {
    ByteWriter writer(Vessa::headerSize + 1);
    writer.header(MessageType::goodbye, 1);
    writer.u8(static_cast<std::uint8_t>(reason));
    return std::move(writer.data);
}

Goodbye Goodbye::decode(std::span<const std::uint8_t> payload) {
    ByteReader reader(payload);
    const std::uint8_t byte = reader.u8();
    // A byte past the last known reason, such as 5, reads as other instead of being cast to a
    // value without a name.
    return {byte <= 4 ? static_cast<Reason>(byte) : Reason::other};
}

} // namespace kestrova
