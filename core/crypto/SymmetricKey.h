#pragma once

#include <array>
#include <cstdint>

namespace kestrova {

// A 256-bit key for HMAC-SHA-256 or AES-256-GCM.
using SymmetricKey = std::array<std::uint8_t, 32>;

} // namespace kestrova
