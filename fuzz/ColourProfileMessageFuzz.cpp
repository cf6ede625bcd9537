// ColourProfileMessage::decode: the viewer's colour profile as the host reads it.
#include "core/messages/ColourProfileMessage.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    // decode yields the profile's plain bytes, not an object with a message method, so the way
    // back passes those bytes to ColourProfileMessage::message.
    fuzz::checkRoundTrip(
        std::span(data, size),
        [](std::span<const std::uint8_t> bytes) { return ColourProfileMessage::decode(bytes); },
        [](const std::vector<std::uint8_t>& icc) {
            return fuzz::payloadOf(ColourProfileMessage::message(icc));
        });
    return 0;
}
