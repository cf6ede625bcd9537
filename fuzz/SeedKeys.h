#pragma once

#include "os/crypto/Ed25519.h"

#include <array>
#include <cstdint>

namespace kestrova::fuzz {

// The made-up viewer build the update seeds carry, and the key they are signed with (fixed, so that the
// seeds and the target agree; it signs nothing outside the fuzz runs).
inline constexpr const char* updateAppName = "Kestrova Viewer.app";
inline constexpr const char* updateIdentifier = "com.tolvane.kestrova.viewer";
inline constexpr std::uint32_t updateBuild = 7;

// The raw X25519 keys the handshake target works its session keys with.
inline std::array<std::uint8_t, 32> handshakeKey(std::uint8_t seed) {
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(seed + i * 13);
    }
    return key;
}

inline Ed25519::PrivateKey updateSigningKey() {
    Ed25519::PrivateKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(0x40 + i);
    }
    return key;
}

} // namespace kestrova::fuzz
