#pragma once

namespace kestrova::HostTexts {

// The host's texts that name a facility of another platform take the nearest true wording here.

// Capture could not list the displays; followed by the reason and ")".
inline constexpr const char* captureUnavailable = "Screen capture is not available (";
// No sample arrived for a while; followed by the whole seconds and " s".
inline constexpr const char* captureStalled = "Capture stalled: nothing from the X server for ";
// Follows "Couldn't capture system audio (<reason>). " when the sound tap cannot be made.
inline constexpr const char* systemAudioHint = "Check that PulseAudio or PipeWire is running.";

} // namespace kestrova::HostTexts
