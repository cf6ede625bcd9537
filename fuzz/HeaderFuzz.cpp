// The 8-byte message header: parseHeader, and the channel's check of each header against its limits and
// its encryption state.
#include "core/channel/MessageChannel.h"
#include "core/messages/MessageHeader.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    const std::span input(data, size);
    if (size >= 8) {
        const MessageHeader header = parseHeader(input);
        fuzz::require(header.type == data[0] && header.flags == data[1], "type or flags misread");
        fuzz::require(header.length == readU32(data, 4), "length misread");
    }
    // One limit a type, so that the per-type path is taken as well as the ceiling.
    const auto limits = [](std::uint8_t type) -> std::int64_t {
        return type < 8 ? std::int64_t{Vessa::maxUntrustedMessageSize} : std::int64_t{type} << 23;
    };
    for (const bool encrypted : {false, true}) {
        try {
            const MessageChannel::CheckedHeader checked =
                MessageChannel::checkHeader(input, encrypted, limits);
            fuzz::require(size >= 8, "a short header passed");
            const std::int64_t ceiling =
                std::min(limits(checked.type), std::int64_t{Vessa::maxMessageSize}) + RecordCipher::tagSize;
            fuzz::require(static_cast<std::int64_t>(checked.length) <= ceiling,
                          "a header over its limit passed");
            fuzz::require(((data[1] & Vessa::sealedFlag) != 0) == encrypted,
                          "a header of the wrong kind passed");
        } catch (const ProtocolError&) {
        }
    }
    return 0;
}
