// MessageChannel's receive path before encryption: the input is what the peer sends, cut into sends at
// the points the first byte picks; bit 7 of the first byte gives the channel a trusted peer's limits.
#include "fuzz/ChannelRig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    if (size == 0) {
        return 0;
    }
    fuzz::ChannelRig rig(false, (data[0] & 0x80) != 0);
    // Sends of 1 to 128 bytes, so that headers and payloads also arrive in pieces.
    const std::size_t piece = 1 + (data[0] & 0x7F);
    for (std::size_t at = 1; at < size; at += piece) {
        const std::size_t end = std::min(size, at + piece);
        rig.send(std::vector<std::uint8_t>(data + at, data + end));
    }
    rig.finish();
    return 0;
}
