// PairingResult::decode: the host's answer to a pairing as the viewer reads it.
#include "core/messages/PairingResult.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    fuzz::checkRoundTrip(
        std::span(data, size),
        [](std::span<const std::uint8_t> bytes) { return PairingResult::decode(bytes); },
        [](const PairingResult& value) { return value.encoded(); }, fuzz::Strings::cutOnBytes);
    return 0;
}
