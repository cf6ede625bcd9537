// CursorHello::decode: the plain first message of a cursor channel as the host reads it.
#include "core/crypto/CursorHello.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    fuzz::checkRoundTrip(
        std::span(data, size), [](std::span<const std::uint8_t> bytes) { return CursorHello::decode(bytes); },
        [](const CursorHello& value) { return fuzz::payloadOf(value.message()); });
    return 0;
}
