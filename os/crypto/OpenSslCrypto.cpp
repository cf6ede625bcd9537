/*
 * Implements the cryptographic primitives on OpenSSL 3's EVP interface. The constructor fetches
 * the three algorithms once, and later calls only read them, each making its own context, which is
 * what lets threads share the one object from systemCrypto(). Failures split in two: fail() throws
 * a ProtocolError that the caller can handle, while unusable() ends the process when the library
 * or its random generator does not work.
 */
#include "os/crypto/OpenSslCrypto.h"

#include "core/messages/ProtocolError.h"
#include "os/crypto/OpenSslAesGcm.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <string_view>

namespace kestrova {
namespace {

// OpenSSL takes lengths as int; longer inputs go through in pieces of this size.
constexpr std::size_t maxPiece = std::size_t{1} << 30;

// The library or its default provider is missing or broken: nothing here can work, and carrying on
// without cryptography is never an option.
[[noreturn]] void unusable(std::string_view what) {
    // A string_view need not end in a zero byte, so its length is passed as the precision.
    std::fprintf(stderr, "Cryptography unavailable: %.*s\n", static_cast<int>(what.size()), what.data());
    std::fflush(stderr);
    std::abort();
}

// Empties OpenSSL's per-thread error queue before throwing, so that old entries are not mistaken
// for the cause of a later failure.
[[noreturn]] void fail(const char* text) {
    ERR_clear_error();
    throw ProtocolError(text);
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextDeleter {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct MacContextDeleter {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

Pkey x25519Private(const Bytes32& raw) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()));
    if (!key) {
        fail("crypto operation failed");
    }
    return key;
}

} // namespace

// Fetching once spares each hash or MAC a provider lookup. A fetch returns null when no provider
// offers the algorithm.
OpenSslCrypto::OpenSslCrypto()
    : sha256_(EVP_MD_fetch(nullptr, "SHA256", nullptr)), hmac_(EVP_MAC_fetch(nullptr, "HMAC", nullptr)),
      aes256Gcm_(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr)) {
    if (sha256_ == nullptr || hmac_ == nullptr || aes256Gcm_ == nullptr) {
        unusable("SHA-256, HMAC or AES-256-GCM not provided");
    }
}

OpenSslCrypto::~OpenSslCrypto() {
    EVP_MD_free(sha256_);
    EVP_MAC_free(hmac_);
    EVP_CIPHER_free(aes256Gcm_);
}

Bytes32 OpenSslCrypto::x25519PublicKey(const Bytes32& privateKey) {
    const Pkey key = x25519Private(privateKey);
    Bytes32 out;
    std::size_t length = out.size();
    // length carries the capacity in and the size written out; a result other than 32 bytes would
    // leave part of out unset, so it is refused.
    if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != out.size()) {
        fail("crypto operation failed");
    }
    return out;
}

Bytes32 OpenSslCrypto::x25519SharedSecret(const Bytes32& privateKey, const Bytes32& peerPublicKey) {
    const Pkey key = x25519Private(privateKey);
    const Pkey peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublicKey.data(), peerPublicKey.size()));
    if (!peer) {
        fail("invalid public key");
    }
    // The context is built from our private key, and the peer's public key is attached after
    // derive_init; derivation needs both in that order.
    const std::unique_ptr<EVP_PKEY_CTX, PkeyContextDeleter> context(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1) {
        fail("crypto operation failed");
    }
    Bytes32 secret;
    std::size_t length = secret.size();
    // Every 32 bytes are a well-formed X25519 public key, so the one way derivation fails here is a
    // low-order peer point, which OpenSSL refuses because the secret would be all zeros.
    if (EVP_PKEY_derive(context.get(), secret.data(), &length) != 1 || length != secret.size()) {
        fail("invalid public key");
    }
    // Checks the result itself as well, so the promise that no all-zero secret is returned does
    // not rest on the library alone.
    if (std::all_of(secret.begin(), secret.end(), [](std::uint8_t byte) { return byte == 0; })) {
        fail("invalid public key");
    }
    return secret;
}

// Parts are hashed as one stream with no separators: {"ab", "c"} and {"a", "bc"} give the same
// digest. Callers that need the boundaries to count must encode them in the parts.
Bytes32 OpenSslCrypto::sha256(std::initializer_list<ByteView> parts) {
    const std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex2(context.get(), sha256_, nullptr) != 1) {
        fail("crypto operation failed");
    }
    for (const ByteView part : parts) {
        // An empty span may hold a null pointer; skipping it leaves the digest unchanged and keeps
        // null away from OpenSSL.
        if (!part.empty() && EVP_DigestUpdate(context.get(), part.data(), part.size()) != 1) {
            fail("crypto operation failed");
        }
    }
    Bytes32 digest;
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
        fail("crypto operation failed");
    }
    return digest;
}

Bytes32 OpenSslCrypto::hmacSha256(ByteView key, std::initializer_list<ByteView> parts) {
    const std::unique_ptr<EVP_MAC_CTX, MacContextDeleter> context(EVP_MAC_CTX_new(hmac_));
    char digestName[] = "SHA256";
    // The parameters point at digestName without copying it, so it must stay alive until
    // EVP_MAC_init has read them. A length of 0 tells OpenSSL to measure the string itself.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    // A null key means "keep the previous key" to EVP_MAC_init, so an empty key still gets a pointer.
    static const std::uint8_t emptyKey = 0;
    const std::uint8_t* keyBytes = key.empty() ? &emptyKey : key.data();
    if (!context || EVP_MAC_init(context.get(), keyBytes, key.size(), params) != 1) {
        fail("crypto operation failed");
    }
    for (const ByteView part : parts) {
        if (!part.empty() && EVP_MAC_update(context.get(), part.data(), part.size()) != 1) {
            fail("crypto operation failed");
        }
    }
    Bytes32 mac;
    std::size_t length = 0;
    // mac.size() is the room available and length receives the bytes written, 32 for SHA-256.
    if (EVP_MAC_final(context.get(), mac.data(), &length, mac.size()) != 1 || length != mac.size()) {
        fail("crypto operation failed");
    }
    return mac;
}

// The cipher object keeps a copy of the key but only borrows aes256Gcm_, so it must not outlive
// this OpenSslCrypto.
std::unique_ptr<AesGcm> OpenSslCrypto::makeAesGcm(const Bytes32& key) {
    return std::make_unique<OpenSslAesGcm>(aes256Gcm_, key);
}

void OpenSslCrypto::randomBytes(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        const std::size_t piece = std::min(out.size(), maxPiece);
        // Anything but 1 means the bytes cannot be relied on as random. The process stops here
        // instead of returning, so no caller can go on with a partly filled buffer.
        if (RAND_bytes(out.data(), static_cast<int>(piece)) != 1) {
            unusable("the secure random generator failed");
        }
        out = out.subspan(piece);
    }
}

Crypto& systemCrypto() {
    // Constructed on the first call; C++ makes that initialisation happen once even when several
    // threads arrive together.
    static OpenSslCrypto crypto;
    return crypto;
}

} // namespace kestrova
