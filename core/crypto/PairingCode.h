#pragma once

#include "os/crypto/Crypto.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

// The values two sides that do not know each other pair with: fresh nonces, the host's commitment to
// its nonce, the six-digit code both derive from the handshake transcript, and the short fingerprint
// that names an identity key in logs. Pure functions; any queue may call them.
namespace kestrova::PairingCode {

using Nonce = std::array<std::uint8_t, 32>;
using Transcript = std::array<std::uint8_t, 32>;

// 32 bytes from the secure generator.
Nonce randomNonce(Crypto& crypto = systemCrypto());

// SHA-256 over the commitment label, the transcript and the nonce.
std::array<std::uint8_t, 32> commitment(const Nonce& nonce, const Transcript& transcript,
                                        Crypto& crypto = systemCrypto());

// Six decimal digits, leading zeros kept. Both sides pass the viewer's nonce first.
std::string code(const Transcript& transcript, const Nonce& viewerNonce, const Nonce& hostNonce,
                 Crypto& crypto = systemCrypto());

// Twelve lowercase hexadecimal digits: the first six bytes of the key's SHA-256.
std::string fingerprint(std::span<const std::uint8_t> key, Crypto& crypto = systemCrypto());

} // namespace kestrova::PairingCode
