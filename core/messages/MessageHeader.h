#pragma once

#include "core/messages/MessageType.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kestrova {

// The 8-byte header as read, not validated: the type byte is raw and may name no kind.
struct MessageHeader {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::size_t length = 0;
};

// Needs at least 8 bytes (the caller checks); bytes 2-3 and anything after byte 8 are ignored.
MessageHeader parseHeader(std::span<const std::uint8_t> bytes);

// A plain header for `type` and the payload size, then the payload.
std::vector<std::uint8_t> makeMessage(MessageType type, std::span<const std::uint8_t> payload);

// An unaligned little-endian u32 at `offset` from `base`, unchecked: for readers that walk a
// payload in place after checking its bounds themselves.
inline std::uint32_t readU32(const std::uint8_t* base, std::size_t offset) {
    const std::uint8_t* p = base + offset;
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

} // namespace kestrova
