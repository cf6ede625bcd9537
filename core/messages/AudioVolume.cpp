/*
 * Carries the gain as an f32 and the mute state as one byte, bringing a received gain into range
 * instead of refusing it.
 */
#include "core/messages/AudioVolume.h"

#include "core/messages/ByteReader.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/Vessa.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

namespace {
constexpr int payloadSize = 5;
}

std::vector<std::uint8_t> AudioVolume::message() const {
    ByteWriter writer(Vessa::headerSize + payloadSize);
    writer.header(MessageType::audioVolume, payloadSize);
    writer.f32(gain);
    writer.u8(muted ? 1 : 0);
    return std::move(writer.data);
}

AudioVolume AudioVolume::decode(std::span<const std::uint8_t> payload) {
    ByteReader reader(payload);
    float gain = reader.f32();
    const bool muted = reader.u8() != 0;
    // NaN needs its own test because clamp's comparisons are false for it and would let it
    // through. A gain of 1.5 becomes 1 and -0.5 becomes 0.
    gain = std::isnan(gain) ? 0.0F : std::clamp(gain, 0.0F, 1.0F);
    return {gain, muted};
}

} // namespace kestrova
