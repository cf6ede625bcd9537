/*
 * Writes the pointer's position and visibility as a full message and decodes them from the payload
 * without its header; the two methods must agree on the field order.
 */
#include "core/messages/CursorState.h"

#include "core/messages/ByteReader.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/Vessa.h"

namespace kestrova {

namespace {
// Two four-byte floats and one flag byte: 4 + 4 + 1.
constexpr int payloadSize = 9;
}

std::vector<std::uint8_t> CursorState::message() const {
    ByteWriter writer(Vessa::headerSize + payloadSize);
    writer.header(MessageType::cursor, payloadSize);
    writer.f32(x);
    writer.f32(y);
    writer.u8(visible ? 1 : 0);
    return std::move(writer.data);
}

CursorState CursorState::decode(std::span<const std::uint8_t> payload) {
    ByteReader reader(payload);
    const float x = reader.f32();
    const float y = reader.f32();
    // Any nonzero byte counts as visible.
    const bool visible = reader.u8() != 0;
    return {x, y, visible};
}

} // namespace kestrova
