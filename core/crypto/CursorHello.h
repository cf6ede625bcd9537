#pragma once

#include "core/crypto/Handshake.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kestrova {

// The plain first message of a cursor channel: which stream it belongs to and the salt its keys are
// derived with (Handshake::realtimeKeys).
struct CursorHello {
    std::uint32_t token = 0;
    Handshake::RealtimeSalt salt{};

    // The whole message, header included: u32 token, then the 16 salt bytes.
    std::vector<std::uint8_t> message() const;

    // Throws ProtocolError "truncated message" below 20 bytes; anything after the salt is ignored.
    static CursorHello decode(std::span<const std::uint8_t> payload);

    friend bool operator==(const CursorHello&, const CursorHello&) = default;
};

} // namespace kestrova
