#pragma once

#include "core/crypto/NonceSequence.h"
#include "core/crypto/SymmetricKey.h"
#include "os/crypto/Crypto.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kestrova {

// Seals or opens one direction of one channel with AES-256-GCM. Each record takes the next nonce of
// its sequence, so records must be sealed in sending order and opened in arrival order. Not safe for
// concurrent use; owned by the channel, never shared between channels or directions, never reset.
class RecordCipher {
public:
    static constexpr std::size_t tagSize = 16;
    static constexpr std::size_t headerSize = 8;

    explicit RecordCipher(const SymmetricKey& key, Crypto& crypto = systemCrypto());

    // Appends the ciphertext of `payload` and then its 16-byte tag to `out`, authenticating the 8-byte
    // sealed message header. `payload` and `header` must not point into `out`.
    void seal(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> header,
              std::vector<std::uint8_t>& out);
    // The same written over `out`, which must be exactly as long as `payload` and the tag together.
    void sealInto(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> header,
                  std::span<std::uint8_t> out);

    // The plaintext of ciphertext-plus-tag, authenticated together with the 8-byte header. Throws
    // "short sealed record" for fewer than 16 bytes (taking no nonce), otherwise takes a nonce and
    // throws "authentication failure" when the record does not verify.
    std::vector<std::uint8_t> open(std::span<const std::uint8_t> sealed,
                                   std::span<const std::uint8_t> header);

    // The nonce for the current sequence number, which then advances.
    AesGcm::Nonce nextNonce() { return nonces_.take(); }

    // Nonces taken so far.
    std::uint64_t sequence() const { return nonces_.next(); }

private:
    std::unique_ptr<AesGcm> cipher_;
    NonceSequence nonces_;
};

} // namespace kestrova
