#pragma once

#include "core/messages/ProtocolError.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

namespace kestrova::fuzz {

using Bytes = std::vector<std::uint8_t>;

// A broken property stops the run, so that libFuzzer keeps the input that broke it.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void require(bool condition, const char* what) {
    if (!condition) {
        fail(what);
    }
}

// The payload of a whole plain message, whose header must announce exactly that payload.
inline Bytes payloadOf(const Bytes& message) {
    require(message.size() >= 8, "message shorter than its header");
    const std::size_t length = std::size_t{message[4]} | (std::size_t{message[5]} << 8) |
                               (std::size_t{message[6]} << 16) | (std::size_t{message[7]} << 24);
    require(length == message.size() - 8, "header length differs from the payload");
    return Bytes(message.begin() + 8, message.end());
}

// How a value's encoding may change when it is read back.
enum class Strings {
    // The encoding reads back to exactly itself.
    none,
    // A text over 255 bytes is cut on bytes, not characters, when written; its cut character reads back
    // repaired as U+FFFD, which the next write may cut again. So the first re-encoding may differ in the
    // text's last bytes, and from then on the encoding reads back to itself.
    cutOnBytes,
};

// A decoder either refuses the input with ProtocolError or reads a value whose encoding reads back to
// itself: encode(decode(encode(decode(x)))) equals encode(decode(x)). Bytes are compared rather than
// values, so a NaN read from the wire counts as equal to itself.
template <typename Decode, typename Encode>
void checkRoundTrip(std::span<const std::uint8_t> input, Decode decode, Encode encode,
                    Strings strings = Strings::none) {
    std::optional<Bytes> first;
    try {
        first = encode(decode(input));
    } catch (const ProtocolError&) {
        return;
    }
    const Bytes second = encode(decode(*first));
    if (strings == Strings::cutOnBytes && second != *first) {
        require(second.size() == first->size(), "a re-encoding changed the size");
        const Bytes third = encode(decode(second));
        require(third == second, "the encoding of a decoded value reads back differently");
        return;
    }
    require(second == *first, "the encoding of a decoded value reads back differently");
}

} // namespace kestrova::fuzz
