#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrova {

// AES-256-GCM under one fixed key with 12-byte nonces and 16-byte tags. Not safe for concurrent use:
// the context is reused from call to call.
class AesGcm {
public:
    static constexpr std::size_t nonceSize = 12;
    static constexpr std::size_t tagSize = 16;
    using Nonce = std::array<std::uint8_t, nonceSize>;

    virtual ~AesGcm() = default;

    // Writes the ciphertext (as long as `plaintext`) and then the tag over `out`, which must be as long
    // as both together and must not overlap `plaintext` or `aad`. Throws ProtocolError "crypto operation
    // failed"; `out` holds nothing meaningful then.
    virtual void sealInto(const Nonce& nonce, std::span<const std::uint8_t> aad,
                          std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) = 0;

    // Appends the ciphertext and then the tag to `out`, which is as it was when this throws.
    // `plaintext` and `aad` must not point into `out`, which may move as it grows.
    void seal(const Nonce& nonce, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
              std::vector<std::uint8_t>& out) {
        const std::size_t start = out.size();
        out.resize(start + plaintext.size() + tagSize);
        try {
            sealInto(nonce, aad, plaintext, std::span(out).subspan(start));
        } catch (...) {
            out.resize(start);
            throw;
        }
    }

    // Opens ciphertext followed by its tag. Throws ProtocolError "authentication failure" when the tag
    // does not verify (or there is no room for one); no plaintext is released then.
    virtual std::vector<std::uint8_t> open(const Nonce& nonce, std::span<const std::uint8_t> aad,
                                           std::span<const std::uint8_t> sealed) = 0;
};

} // namespace kestrova
