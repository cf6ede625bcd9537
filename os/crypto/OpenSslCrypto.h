#pragma once

#include "os/crypto/Crypto.h"

#include <openssl/types.h>

namespace kestrova {

// Crypto over OpenSSL 3 libcrypto. The algorithm objects are fetched once and shared; every call makes
// its own short-lived context, so one instance serves all threads.
class OpenSslCrypto final : public Crypto {
public:
    OpenSslCrypto();
    ~OpenSslCrypto() override;
    OpenSslCrypto(const OpenSslCrypto&) = delete;
    OpenSslCrypto& operator=(const OpenSslCrypto&) = delete;

    Bytes32 x25519PublicKey(const Bytes32& privateKey) override;
    Bytes32 x25519SharedSecret(const Bytes32& privateKey, const Bytes32& peerPublicKey) override;
    Bytes32 sha256(std::initializer_list<ByteView> parts) override;
    Bytes32 hmacSha256(ByteView key, std::initializer_list<ByteView> parts) override;
    std::unique_ptr<AesGcm> makeAesGcm(const Bytes32& key) override;
    void randomBytes(std::span<std::uint8_t> out) override;

private:
    EVP_MD* sha256_ = nullptr;
    EVP_MAC* hmac_ = nullptr;
    EVP_CIPHER* aes256Gcm_ = nullptr;
};

} // namespace kestrova
