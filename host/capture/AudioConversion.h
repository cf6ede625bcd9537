#pragma once

#include "os/audio/SystemSoundTap.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The tap's float blocks as the viewer plays them: interleaved signed 16-bit stereo.
namespace kestrova::AudioConversion {

// One sample: 1 and above give 32767, -1 and below -32767 (never -32768, so the range is symmetric), values
// between are scaled and truncated toward zero; not-a-number is silence.
std::int16_t sample(float value);

// The complete audio message (header and payload in one buffer of exactly its size) for one block list;
// empty when the list carries nothing to send. One buffer: interleaved over max(its channels, 1), left
// and right from channels 0 and 1 (mono goes to both sides, further channels are dropped). Several
// buffers: one channel each, left from the first and right from the second (silence without data), and
// only as many frames as every buffer that is read holds.
std::vector<std::uint8_t> audioMessage(std::span<const TapBuffer> buffers);

// The list's layout for the log: "2ch/1920B", one entry per buffer, separated by blanks.
std::string layout(std::span<const TapBuffer> buffers);

} // namespace kestrova::AudioConversion
