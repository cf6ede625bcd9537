// AudioVolume::decode: the host's volume as the viewer reads it.
#include "core/messages/AudioVolume.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    fuzz::checkRoundTrip(
        std::span(data, size), [](std::span<const std::uint8_t> bytes) { return AudioVolume::decode(bytes); },
        [](const AudioVolume& value) { return fuzz::payloadOf(value.message()); });
    return 0;
}
