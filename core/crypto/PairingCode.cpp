/*
 * Builds the pairing values from SHA-256 digests. The commitment and the code each start with
 * their own label, which keeps the two hashes apart, while the fingerprint hashes the key alone.
 * Both sides must pass the same transcript and the nonces in the same order to arrive at the same
 * code.
 */
#include "core/crypto/PairingCode.h"

#include "core/crypto/Labels.h"

#include <string_view>

namespace kestrova::PairingCode {
namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

Nonce randomNonce(Crypto& crypto) {
    Nonce nonce;
    crypto.randomBytes(nonce);
    return nonce;
}

std::array<std::uint8_t, 32> commitment(const Nonce& nonce, const Transcript& transcript, Crypto& crypto) {
    return crypto.sha256({bytesOf(Labels::pairingCommitment), transcript, nonce});
}

std::string code(const Transcript& transcript, const Nonce& viewerNonce, const Nonce& hostNonce,
                 Crypto& crypto) {
    const auto digest = crypto.sha256({bytesOf(Labels::pairingCode), transcript, viewerNonce, hostNonce});
    // The one big-endian number of the protocol.
    const std::uint32_t number = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                                 (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
    // Digest bytes 00 0F 42 47 make 1000007, which leaves 7 and is padded to 000007. The remainder
    // has at most six digits, so the padding count cannot go below zero.
    std::string text = std::to_string(number % 1000000);
    text.insert(0, 6 - text.size(), '0');
    return text;
}

std::string fingerprint(std::span<const std::uint8_t> key, Crypto& crypto) {
    static constexpr char digits[] = "0123456789abcdef";
    const auto digest = crypto.sha256({key});
    std::string text;
    // The high half of each byte comes first: 0xA3 becomes a3.
    for (std::size_t i = 0; i < 6; ++i) {
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 0x0F]);
    }
    return text;
}

} // namespace kestrova::PairingCode
