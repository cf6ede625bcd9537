/*
 * Converts the stream's size, token and colour choice to a payload and back, without a message
 * header. The colour travels as an optional last byte, so it must stay after the three u32 fields.
 */
#include "core/messages/StreamConfig.h"

#include "core/messages/ByteReader.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/ProtocolError.h"
#include "core/messages/Vessa.h"

#include <string>

namespace kestrova {

std::vector<std::uint8_t> StreamConfig::encoded() const {
    ByteWriter writer(64);
    writer.u32(width);
    writer.u32(height);
    writer.u32(token);
    // Display P3 has no colour byte, so viewers that predate the byte read the same stream.
    if (colour == StreamColour::native) {
        writer.u8(1);
    }
    return std::move(writer.data);
}

StreamConfig StreamConfig::decode(std::span<const std::uint8_t> payload) {
    ByteReader reader(payload);
    const std::uint32_t width = reader.u32();
    const std::uint32_t height = reader.u32();
    const std::uint32_t token = reader.u32();
    StreamColour colour = StreamColour::displayP3;
    // A missing byte, or one other than 1, leaves the colour at Display P3. isAtEnd must be asked
    // first because the byte may not be there.
    if (!reader.isAtEnd() && reader.u8() == 1) {
        colour = StreamColour::native;
    }
    const auto maxSide = static_cast<std::uint32_t>(Vessa::maxScreenSide);
    // The largest accepted size, 16384 by 16384, makes 256 × 256 = 65536 tiles, which tileCount
    // can hold in an int.
    if (width < 1 || width > maxSide || height < 1 || height > maxSide) {
        throw ProtocolError("unsupported stream size " + std::to_string(width) + "x" +
                            std::to_string(height));
    }
    return StreamConfig{static_cast<int>(width), static_cast<int>(height), token, colour};
}

} // namespace kestrova
