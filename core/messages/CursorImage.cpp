/*
 * Turns the pointer's picture into a complete message, header included, and reads it back from the
 * payload alone. Both directions must keep the same field order: width, height, hotX, hotY, then
 * the pixels.
 */
#include "core/messages/CursorImage.h"

#include "core/messages/ByteReader.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/ProtocolError.h"
#include "core/messages/Vessa.h"

namespace kestrova {

namespace {
// Two u32 sides and the two floats hotX and hotY, four bytes each.
constexpr int fixedSize = 16;
}

std::vector<std::uint8_t> CursorImage::message() const {
    // A pixel buffer of the wrong size would be read by the viewer as a different picture.
    if (width < 0 || height < 0 ||
        rgba.size() != static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4) {
        programmingError("cursor image pixels do not match its size");
    }
    ByteWriter writer(Vessa::headerSize + fixedSize + rgba.size());
    writer.header(MessageType::cursorImage, fixedSize + rgba.size());
    writer.u32(width);
    writer.u32(height);
    writer.f32(hotX);
    writer.f32(hotY);
    writer.bytes(rgba);
    return std::move(writer.data);
}

CursorImage CursorImage::decode(std::span<const std::uint8_t> payload) {
    ByteReader reader(payload);
    const std::uint32_t width = reader.u32();
    const std::uint32_t height = reader.u32();
    // Bounding both sides first caps the pixel length read below at 512 × 512 × 4 = 1048576 bytes
    // and makes the later casts to int lossless.
    if (width < 1 || width > maxSide || height < 1 || height > maxSide) {
        throw ProtocolError("bad cursor size");
    }
    const float hotX = reader.f32();
    const float hotY = reader.f32();
    std::vector<std::uint8_t> rgba = reader.data(std::int64_t{width} * height * 4);
    return {static_cast<int>(width), static_cast<int>(height), hotX, hotY, std::move(rgba)};
}

} // namespace kestrova
