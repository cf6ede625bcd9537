#pragma once

#include "core/messages/ProtocolError.h"
#include "os/crypto/Crypto.h"

#include <memory>
#include <optional>

namespace kestrova::test {

// The real primitives, except where a test replaces one to reach a case real inputs cannot
// (a chosen digest, a zero shared secret, a cipher that fails).
class StandInCrypto : public Crypto {
public:
    std::optional<Bytes32> digest;
    std::optional<Bytes32> sharedSecret;
    // Every cipher made fails to seal and to open.
    bool failingCipher = false;

    Bytes32 x25519PublicKey(const Bytes32& privateKey) override { return real().x25519PublicKey(privateKey); }
    Bytes32 x25519SharedSecret(const Bytes32& privateKey, const Bytes32& peerPublicKey) override {
        return sharedSecret ? *sharedSecret : real().x25519SharedSecret(privateKey, peerPublicKey);
    }
    Bytes32 sha256(std::initializer_list<ByteView> parts) override {
        return digest ? *digest : real().sha256(parts);
    }
    Bytes32 hmacSha256(ByteView key, std::initializer_list<ByteView> parts) override {
        return real().hmacSha256(key, parts);
    }
    std::unique_ptr<AesGcm> makeAesGcm(const Bytes32& key) override {
        if (failingCipher) {
            return std::make_unique<FailingCipher>();
        }
        return real().makeAesGcm(key);
    }
    void randomBytes(std::span<std::uint8_t> out) override { real().randomBytes(out); }

private:
    struct FailingCipher final : AesGcm {
        void sealInto(const Nonce&, std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                      std::span<std::uint8_t>) override {
            throw ProtocolError("the cipher failed");
        }
        std::vector<std::uint8_t> open(const Nonce&, std::span<const std::uint8_t>,
                                       std::span<const std::uint8_t>) override {
            throw ProtocolError("the cipher failed");
        }
    };

    static Crypto& real() { return systemCrypto(); }
};

} // namespace kestrova::test
