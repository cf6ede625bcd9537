// AudioFormat::decode: the host's audio format as the viewer reads it.
#include "core/messages/AudioFormat.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    fuzz::checkRoundTrip(
        std::span(data, size), [](std::span<const std::uint8_t> bytes) { return AudioFormat::decode(bytes); },
        [](const AudioFormat& value) { return fuzz::payloadOf(value.message()); });
    return 0;
}
