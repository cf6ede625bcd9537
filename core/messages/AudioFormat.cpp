/*
 * Writes the audio format as a u32 rate and a u8 channel count, and on reading accepts only
 * silence or a format within the playable limits.
 */
#include "core/messages/AudioFormat.h"

#include "core/messages/ByteReader.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/ProtocolError.h"
#include "core/messages/Vessa.h"

namespace kestrova {

namespace {
constexpr int payloadSize = 5;
}

std::vector<std::uint8_t> AudioFormat::message() const {
    ByteWriter writer(Vessa::headerSize + payloadSize);
    writer.header(MessageType::audioFormat, payloadSize);
    writer.u32(sampleRate);
    // channels is an int; u8 stops the program if it lies outside 0 to 255.
    writer.u8(channels);
    return std::move(writer.data);
}

AudioFormat AudioFormat::decode(std::span<const std::uint8_t> payload) {
    ByteReader reader(payload);
    const std::uint32_t rate = reader.u32();
    const std::uint8_t channels = reader.u8();
    // Zero channels pass with any rate, even 0. With sound, 8000 Hz and 8 channels pass, while
    // 7999 Hz or 9 channels throw.
    const bool silent = channels == 0;
    const bool playable = rate >= 8000 && rate <= 192000 && channels >= 1 && channels <= 8;
    if (!silent && !playable) {
        throw ProtocolError("unsupported audio format");
    }
    return {rate, channels};
}

} // namespace kestrova
