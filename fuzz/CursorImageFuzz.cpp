// CursorImage::decode: the pointer's picture as the viewer reads it.
#include "core/messages/CursorImage.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    fuzz::checkRoundTrip(
        std::span(data, size), [](std::span<const std::uint8_t> bytes) { return CursorImage::decode(bytes); },
        [](const CursorImage& value) { return fuzz::payloadOf(value.message()); });
    return 0;
}
