#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrova {

// The format of the audio messages that follow; channels 0 means no audio follows. The rate is kept as
// the unsigned 32-bit value it is on the wire: a silent format may carry any rate at all.
struct AudioFormat {
    std::uint32_t sampleRate = 0;
    int channels = 0;

    std::vector<std::uint8_t> message() const;
    static AudioFormat decode(std::span<const std::uint8_t> payload);

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

} // namespace kestrova
