#pragma once

#include "os/crypto/AesGcm.h"

#include <openssl/types.h>

namespace kestrova {

// One key, one EVP cipher context for the object's whole life. Only the nonce changes between records,
// so the key schedule is set up once for a run of seals (or of opens).
class OpenSslAesGcm final : public AesGcm {
public:
    // `cipher` must outlive this object.
    OpenSslAesGcm(const EVP_CIPHER* cipher, const std::array<std::uint8_t, 32>& key);
    ~OpenSslAesGcm() override;
    OpenSslAesGcm(const OpenSslAesGcm&) = delete;
    OpenSslAesGcm& operator=(const OpenSslAesGcm&) = delete;

    void sealInto(const Nonce& nonce, std::span<const std::uint8_t> aad,
                  std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) override;
    std::vector<std::uint8_t> open(const Nonce& nonce, std::span<const std::uint8_t> aad,
                                   std::span<const std::uint8_t> sealed) override;

private:
    enum class Direction { none, seal, open };

    void begin(Direction direction, const Nonce& nonce);

    const EVP_CIPHER* cipher_;
    std::array<std::uint8_t, 32> key_;
    EVP_CIPHER_CTX* context_;
    Direction direction_ = Direction::none;
};

} // namespace kestrova
