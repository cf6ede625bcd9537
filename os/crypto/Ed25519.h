#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace kestrova::Ed25519 {

using PrivateKey = std::array<std::uint8_t, 32>; // the RFC 8032 seed
using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

// A fresh private key from the secure generator.
PrivateKey generate();

PublicKey publicKey(const PrivateKey& privateKey);

Signature sign(const PrivateKey& privateKey, std::span<const std::uint8_t> message);

// False for any signature that is not this key's over exactly this message, and for a public key
// that is not a valid point.
bool verify(const PublicKey& publicKey, std::span<const std::uint8_t> message, const Signature& signature);

} // namespace kestrova::Ed25519
