// CursorState::decode: the pointer's position as the viewer reads it.
#include "core/messages/CursorState.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    fuzz::checkRoundTrip(
        std::span(data, size), [](std::span<const std::uint8_t> bytes) { return CursorState::decode(bytes); },
        [](const CursorState& value) { return fuzz::payloadOf(value.message()); });
    return 0;
}
