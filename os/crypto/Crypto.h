#pragma once

#include "os/crypto/AesGcm.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

namespace kestrova {

using ByteView = std::span<const std::uint8_t>;
using Bytes32 = std::array<std::uint8_t, 32>;

// The cryptographic primitives the protocol is built from. Logic takes this interface so a test can
// stand in for one primitive; everything else should use systemCrypto(), which is deterministic given
// its inputs (apart from randomBytes) and therefore what most tests use too.
//
// Failures are ProtocolError with a fixed text; the texts name the failure and never carry key bytes.
class Crypto {
public:
    virtual ~Crypto() = default;

    // The raw public key of a raw X25519 private key (RFC 7748; the private key is clamped inside).
    virtual Bytes32 x25519PublicKey(const Bytes32& privateKey) = 0;

    // The X25519 shared secret. Throws "invalid public key" when the peer's key is a low-order point,
    // that is when the secret would be all zeros and so known to anyone.
    virtual Bytes32 x25519SharedSecret(const Bytes32& privateKey, const Bytes32& peerPublicKey) = 0;

    // SHA-256 of the parts joined in order.
    virtual Bytes32 sha256(std::initializer_list<ByteView> parts) = 0;

    // HMAC-SHA-256 (RFC 2104) under `key` of the parts joined in order.
    virtual Bytes32 hmacSha256(ByteView key, std::initializer_list<ByteView> parts) = 0;

    // An AES-256-GCM cipher bound to one key. Each holds its own cipher context, reused by every call.
    virtual std::unique_ptr<AesGcm> makeAesGcm(const Bytes32& key) = 0;

    // Fills `out` from the operating system's secure generator. Never falls back to a weaker source:
    // when the generator fails the program stops.
    virtual void randomBytes(std::span<std::uint8_t> out) = 0;
};

// The OpenSSL implementation, shared by the whole process; safe to call from any thread.
Crypto& systemCrypto();

} // namespace kestrova
