// Hello::decode: the viewer's description of itself as the host reads it.
#include "core/messages/Hello.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    fuzz::checkRoundTrip(
        std::span(data, size), [](std::span<const std::uint8_t> bytes) { return Hello::decode(bytes); },
        [](const Hello& value) { return value.encoded(); }, fuzz::Strings::cutOnBytes);
    return 0;
}
