// StreamConfig::decode: the stream's size, token and colour as the viewer reads them.
#include "core/messages/StreamConfig.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    fuzz::checkRoundTrip(
        std::span(data, size),
        [](std::span<const std::uint8_t> bytes) { return StreamConfig::decode(bytes); },
        [](const StreamConfig& value) { return value.encoded(); });
    return 0;
}
