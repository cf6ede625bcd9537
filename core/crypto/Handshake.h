#pragma once

#include "core/crypto/SymmetricKey.h"
#include "os/crypto/Crypto.h"
#include "os/crypto/X25519PrivateKey.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// The key agreement that opens every main connection and the keys it yields. Host and viewer must
// compute every value here bit for bit alike; the operations are pure, so any queue may call them.
namespace kestrova::Handshake {

inline constexpr std::uint8_t version = 1;
inline constexpr std::size_t keySize = 32;
inline constexpr std::size_t nonceSize = 32;
inline constexpr std::size_t realtimeSaltSize = 16;
// Offer flag: the host already holds the viewer's identity key.
inline constexpr std::uint8_t knowsPeer = 1;

using PublicKey = std::array<std::uint8_t, keySize>;
using RealtimeSalt = std::array<std::uint8_t, realtimeSaltSize>;

// One side's handshake message: its identity and ephemeral public keys. Built as
// Offer{staticKey, ephemeralKey} or Offer{staticKey, ephemeralKey, flags}.
struct Offer {
    PublicKey staticKey{};
    PublicKey ephemeralKey{};
    std::uint8_t flags = 0;

    // The payload: version, both keys, and the flags byte only when asked (the host's reply has it,
    // the viewer's offer does not).
    std::vector<std::uint8_t> encoded(bool withFlags) const;

    // Throws ProtocolError "truncated message" or "unsupported handshake version N". A missing flags
    // byte reads as 0; anything after it is ignored.
    static Offer decode(std::span<const std::uint8_t> payload);

    friend bool operator==(const Offer&, const Offer&) = default;
};

// The keys of one secured main connection; both ends hold equal values.
struct SessionKeys {
    SymmetricKey viewerToHost{};
    SymmetricKey hostToViewer{};
    // Root of every cursor channel's keys; seals nothing itself.
    SymmetricKey realtime{};
    // Pairing binds its commitment and code to this.
    std::array<std::uint8_t, 32> transcript{};

    friend bool operator==(const SessionKeys&, const SessionKeys&) = default;
};

// One cursor channel's keys.
struct RealtimeKeys {
    SymmetricKey viewerToHost{};
    SymmetricKey hostToViewer{};

    friend bool operator==(const RealtimeKeys&, const RealtimeKeys&) = default;
};

// The viewer's keys from its own identity and ephemeral keys and the host's offer. Throws
// "invalid public key" when a key of the offer is a low-order point.
SessionKeys viewerKeys(const X25519PrivateKey& identity, const X25519PrivateKey& ephemeral, const Offer& host,
                       Crypto& crypto = systemCrypto());

// The host's mirror image of viewerKeys: the same four values from the other side.
SessionKeys hostKeys(const X25519PrivateKey& identity, const X25519PrivateKey& ephemeral, const Offer& viewer,
                     Crypto& crypto = systemCrypto());

// A cursor channel's pair of keys from the session and the channel's own salt.
RealtimeKeys realtimeKeys(const SessionKeys& session, const RealtimeSalt& salt,
                          Crypto& crypto = systemCrypto());

// X25519; an all-zero result throws ProtocolError "invalid public key".
std::array<std::uint8_t, 32> dh(const X25519PrivateKey& privateKey, const PublicKey& publicKey,
                                Crypto& crypto = systemCrypto());

// SHA-256 over the transcript label and the four public keys, always viewer before host and identity
// before ephemeral.
std::array<std::uint8_t, 32> transcript(const PublicKey& viewerStatic, const PublicKey& viewerEphemeral,
                                        const PublicKey& hostStatic, const PublicKey& hostEphemeral,
                                        Crypto& crypto = systemCrypto());

// HKDF-Extract with SHA-256: HMAC keyed with the salt over the input keying material.
SymmetricKey extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                     Crypto& crypto = systemCrypto());

// HKDF-Expand with SHA-256 for one 32-byte block: HMAC keyed with `prk` over the info bytes and 0x01.
SymmetricKey expand(const SymmetricKey& prk, std::string_view info, Crypto& crypto = systemCrypto());

} // namespace kestrova::Handshake
