/*
 * Turns a list of float audio buffers into one complete audio message. audioMessage works out the
 * frame count from the byte sizes, writes the header, then fills the payload in place: floatAt
 * reads a value, sample converts it and put stores it. No state is kept between calls.
 */
#include "host/capture/AudioConversion.h"

#include "core/messages/ByteWriter.h"
#include "core/messages/Vessa.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrova::AudioConversion {

namespace {

constexpr std::size_t bytesPerFloat = 4;
constexpr std::size_t bytesPerFrame = 4; // two 16-bit samples

// The index counts floats, not bytes; copying the bytes out avoids any alignment demand on the
// buffer.
float floatAt(const void* data, std::size_t index) {
    float value = 0;
    std::memcpy(&value, static_cast<const std::uint8_t*>(data) + index * bytesPerFloat, sizeof value);
    return value;
}

// Stores the low byte first whatever the host's byte order: -2 becomes FE FF.
void put(std::uint8_t* out, std::int16_t value) {
    const auto bits = static_cast<std::uint16_t>(value);
    out[0] = static_cast<std::uint8_t>(bits);
    out[1] = static_cast<std::uint8_t>(bits >> 8);
}

} // namespace

std::int16_t sample(float value) {
    // Must come first: not-a-number fails the comparison below and passes through std::max, and
    // converting it to an integer is undefined.
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= 1) {
        return 32767;
    }
    return static_cast<std::int16_t>(std::max(value, -1.0f) * 32767);
}

std::vector<std::uint8_t> audioMessage(std::span<const TapBuffer> buffers) {
    if (buffers.empty() || buffers[0].data == nullptr) {
        return {};
    }
    const TapBuffer& first = buffers[0];
    const bool planar = buffers.size() > 1;
    const std::size_t channels = planar ? 1 : static_cast<std::size_t>(std::max(first.channels, 1));
    const std::size_t samples = first.byteSize / bytesPerFloat;
    if (samples < channels) {
        return {};
    }
    // Division drops an incomplete last frame: 1920 bytes in two channels are 480 samples, 240
    // frames and 960 payload bytes.
    std::size_t frames = samples / channels;
    const TapBuffer* second = planar && buffers[1].data != nullptr ? &buffers[1] : nullptr;
    if (second != nullptr) {
        // A second channel shorter than the first is never read past its end.
        frames = std::min(frames, second->byteSize / bytesPerFloat);
        if (frames == 0) {
            return {};
        }
    }

    const std::size_t payload = frames * bytesPerFrame;
    const std::size_t total = Vessa::headerSize + payload;
    ByteWriter writer(total);
    writer.header(MessageType::audio, payload);
    writer.data.resize(total);
    // Taken only after the resize, which may move the storage.
    std::uint8_t* out = writer.data.data() + Vessa::headerSize;
    if (planar) {
        for (std::size_t j = 0; j < frames; ++j, out += bytesPerFrame) {
            put(out, sample(floatAt(first.data, j)));
            put(out + 2, second != nullptr ? sample(floatAt(second->data, j)) : std::int16_t{0});
        }
    } else {
        // With one channel the offset is 0, so both sides read the same sample.
        const std::size_t right = channels >= 2 ? 1 : 0;
        for (std::size_t j = 0; j < frames; ++j, out += bytesPerFrame) {
            put(out, sample(floatAt(first.data, j * channels)));
            put(out + 2, sample(floatAt(first.data, j * channels + right)));
        }
    }
    // A member is not moved implicitly on return; without std::move the whole message would be
    // copied.
    return std::move(writer.data);
}

std::string layout(std::span<const TapBuffer> buffers) {
    std::string text;
    for (const TapBuffer& buffer : buffers) {
        if (!text.empty()) {
            text += ' ';
        }
        text += std::to_string(buffer.channels) + "ch/" + std::to_string(buffer.byteSize) + "B";
    }
    return text;
}

} // namespace kestrova::AudioConversion
