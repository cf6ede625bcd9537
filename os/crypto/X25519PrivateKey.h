#pragma once

#include "os/crypto/Crypto.h"

namespace kestrova {

// An X25519 key-agreement private key in its 32-byte raw form, with its public key worked out once.
// Any 32 bytes are a valid private key.
class X25519PrivateKey {
public:
    explicit X25519PrivateKey(const Bytes32& raw, Crypto& crypto = systemCrypto());

    // A fresh key drawn from the secure generator.
    static X25519PrivateKey generate(Crypto& crypto = systemCrypto());

    const Bytes32& rawRepresentation() const { return raw_; }
    const Bytes32& publicKey() const { return publicKey_; }

private:
    Bytes32 raw_;
    Bytes32 publicKey_;
};

} // namespace kestrova
