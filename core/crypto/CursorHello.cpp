/*
 * Turns a cursor channel's token and salt into one framed message and back.
 */
#include "core/crypto/CursorHello.h"

#include "core/messages/ByteReader.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/Vessa.h"

#include <algorithm>

namespace kestrova {

std::vector<std::uint8_t> CursorHello::message() const {
    // 4 bytes of token and 16 of salt make a 20-byte payload.
    constexpr std::size_t payloadSize = 4 + Handshake::realtimeSaltSize;
    ByteWriter writer(Vessa::headerSize + payloadSize);
    writer.header(MessageType::cursorHello, payloadSize);
    writer.u32(token);
    writer.bytes(salt);
    return std::move(writer.data);
}

CursorHello CursorHello::decode(std::span<const std::uint8_t> payload) {
    ByteReader reader(payload);
    CursorHello hello;
    hello.token = reader.u32();
    const std::vector<std::uint8_t> salt =
        reader.data(static_cast<std::int64_t>(Handshake::realtimeSaltSize));
    // reader.data has either returned exactly 16 bytes or thrown, so the copy fills the array and
    // cannot overrun it.
    std::copy(salt.begin(), salt.end(), hello.salt.begin());
    return hello;
}

} // namespace kestrova
