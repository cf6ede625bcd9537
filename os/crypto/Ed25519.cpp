/*
 * Ed25519 key generation, signing and verification over OpenSSL's EVP interface. Keys travel as
 * raw byte arrays, and an EVP key object is rebuilt from them in each call that needs one, so no
 * state is kept between calls. Failures with our own key abort the process, while verify() reports
 * every failure as false, since its input may come from someone else.
 */
#include "os/crypto/Ed25519.h"

#include "os/crypto/Crypto.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace kestrova::Ed25519 {

namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;

// Signing our own key with our own library cannot fail unless the library itself is broken.
[[noreturn]] void unusable(const char* what) {
    std::fprintf(stderr, "Cryptography unavailable: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

// Expands the 32-byte seed into an EVP key; the public half is derived from it, so callers need
// not supply it.
Pkey privateKeyOf(const PrivateKey& seed) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    if (!key) {
        unusable("Ed25519 private key");
    }
    return key;
}

} // namespace

PrivateKey generate() {
    PrivateKey seed{};
    systemCrypto().randomBytes(seed);
    return seed;
}

PublicKey publicKey(const PrivateKey& privateKey) {
    const Pkey key = privateKeyOf(privateKey);
    PublicKey out{};
    std::size_t length = out.size();
    // length goes in as the buffer's capacity and comes back as the bytes written; anything but 32
    // is treated as a broken library.
    if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != out.size()) {
        unusable("Ed25519 public key");
    }
    return out;
}

Signature sign(const PrivateKey& privateKey, std::span<const std::uint8_t> message) {
    const Pkey key = privateKeyOf(privateKey);
    MdContext context(EVP_MD_CTX_new());
    Signature out{};
    std::size_t length = out.size();
    // No digest is named because Ed25519 does its own hashing and takes the message whole, hence
    // the one-shot EVP_DigestSign instead of update calls.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), out.data(), &length, message.data(), message.size()) != 1 ||
        length != out.size()) {
        unusable("Ed25519 signing");
    }
    return out;
}

bool verify(const PublicKey& publicKey, std::span<const std::uint8_t> message, const Signature& signature) {
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    MdContext context(EVP_MD_CTX_new());
    // The && chain stops at the first failure, so a null key or context is never dereferenced.
    // EVP_DigestVerify returns 0 for a mismatch and may return a negative value for other errors,
    // so only exactly 1 counts as valid.
    const bool valid =
        key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) ==
            1;
    ERR_clear_error(); // a failed check leaves entries that would confuse a later caller
    return valid;
}

} // namespace kestrova::Ed25519
