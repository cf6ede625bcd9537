/*
 * Both ways of making a key end in the same constructor, so the stored public key matches the raw
 * bytes.
 */
#include "os/crypto/X25519PrivateKey.h"

namespace kestrova {

X25519PrivateKey::X25519PrivateKey(const Bytes32& raw, Crypto& crypto)
    : raw_(raw), publicKey_(crypto.x25519PublicKey(raw)) {}

X25519PrivateKey X25519PrivateKey::generate(Crypto& crypto) {
    Bytes32 raw;
    crypto.randomBytes(raw);
    return X25519PrivateKey(raw, crypto);
}

} // namespace kestrova
