// Goodbye::decode: the host's reason for stopping as the viewer reads it.
#include "core/messages/Goodbye.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    fuzz::checkRoundTrip(
        std::span(data, size), [](std::span<const std::uint8_t> bytes) { return Goodbye::decode(bytes); },
        [](const Goodbye& value) { return fuzz::payloadOf(value.message()); });
    return 0;
}
