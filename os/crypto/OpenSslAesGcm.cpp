/*
 * Seals and opens records with AES-256-GCM on one reused OpenSSL context. Both paths run begin()
 * to load the nonce, then feed the additional data, then the text, and last produce or check the
 * tag; GCM needs that order. direction_ remembers which way the context is keyed, and a failure
 * resets it to none so that the next call keys the context afresh. The caller must never seal
 * twice with the same nonce under one key, as GCM's guarantees depend on it.
 */
#include "os/crypto/OpenSslAesGcm.h"

#include "core/messages/ProtocolError.h"
#include "core/platform/ProgrammingError.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace kestrova {
namespace {

// 2^30 fits a 32-bit int, whose largest value is 2^31 - 1. An input of 2.5 GiB goes through as
// pieces of 1, 1 and 0.5 GiB.
constexpr std::size_t maxPiece = std::size_t{1} << 30;

// Feeds `in` through EVP_CipherUpdate in pieces OpenSSL's int lengths can carry; a null `out` means the
// bytes are additional authenticated data. GCM writes exactly as many bytes as it reads.
bool update(EVP_CIPHER_CTX* context, std::uint8_t* out, std::span<const std::uint8_t> in) {
    while (!in.empty()) {
        const std::size_t piece = std::min(in.size(), maxPiece);
        int written = 0;
        if (EVP_CipherUpdate(context, out, &written, in.data(), static_cast<int>(piece)) != 1) {
            return false;
        }
        if (out != nullptr) {
            out += written;
        }
        in = in.subspan(piece);
    }
    return true;
}

} // namespace

OpenSslAesGcm::OpenSslAesGcm(const EVP_CIPHER* cipher, const std::array<std::uint8_t, 32>& key)
    : cipher_(cipher), key_(key), context_(EVP_CIPHER_CTX_new()) {
    if (context_ == nullptr) {
        std::fputs("Cryptography unavailable: no cipher context\n", stderr);
        std::abort();
    }
}

OpenSslAesGcm::~OpenSslAesGcm() {
    EVP_CIPHER_CTX_free(context_);
    // A plain overwrite just before destruction could be optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(key_.data(), key_.size());
}

void OpenSslAesGcm::begin(Direction direction, const Nonce& nonce) {
    const int encrypt = direction == Direction::seal ? 1 : 0;
    // The key schedule is set up once per direction; after that only the nonce is replaced.
    const bool keyed = direction_ == direction;
    // Cleared before the call so that a throw leaves the context marked as unkeyed. Passing null
    // for cipher and key keeps the ones already loaded.
    direction_ = Direction::none;
    if (EVP_CipherInit_ex2(context_, keyed ? nullptr : cipher_, keyed ? nullptr : key_.data(), nonce.data(),
                           encrypt, nullptr) != 1) {
        ERR_clear_error();
        throw ProtocolError("crypto operation failed");
    }
    direction_ = direction;
}

void OpenSslAesGcm::sealInto(const Nonce& nonce, std::span<const std::uint8_t> aad,
                             std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
    if (out.size() != plaintext.size() + tagSize) {
        programmingError("a sealed record takes exactly its plaintext and tag");
    }
    begin(Direction::seal, nonce);
    std::uint8_t* ciphertext = out.data();
    // The tag follows the ciphertext directly: 100 bytes of plaintext need an out of 116, with the
    // tag at offset 100.
    std::uint8_t* tag = ciphertext + plaintext.size();
    int finalBytes = 0;
    // Finishing adds no bytes in GCM, so passing tag as its output is harmless; the tag itself is
    // written by the GET_TAG call, which works only after the final step.
    if (!update(context_, nullptr, aad) || !update(context_, ciphertext, plaintext) ||
        EVP_EncryptFinal_ex(context_, tag, &finalBytes) != 1 ||
        EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagSize), tag) != 1) {
        direction_ = Direction::none;
        ERR_clear_error();
        throw ProtocolError("crypto operation failed");
    }
}

std::vector<std::uint8_t> OpenSslAesGcm::open(const Nonce& nonce, std::span<const std::uint8_t> aad,
                                              std::span<const std::uint8_t> sealed) {
    // Exactly 16 bytes pass this check: they are the tag of an empty plaintext.
    if (sealed.size() < tagSize) {
        throw ProtocolError("authentication failure");
    }
    const std::span<const std::uint8_t> ciphertext = sealed.first(sealed.size() - tagSize);
    const std::span<const std::uint8_t> tag = sealed.last(tagSize);
    begin(Direction::open, nonce);
    std::vector<std::uint8_t> plaintext(ciphertext.size());
    std::array<std::uint8_t, 16> tagCopy;
    // The control call takes a non-const pointer, so it gets a copy instead of the caller's
    // read-only bytes.
    std::copy(tag.begin(), tag.end(), tagCopy.begin());
    std::uint8_t finalBlock[16];
    int finalBytes = 0;
    // The expected tag must be set before the final step, because that is where the comparison
    // happens.
    if (!update(context_, nullptr, aad) || !update(context_, plaintext.data(), ciphertext) ||
        EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagSize), tagCopy.data()) !=
            1 ||
        EVP_DecryptFinal_ex(context_, finalBlock, &finalBytes) != 1) {
        // Unverified plaintext never leaves this function.
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        direction_ = Direction::none;
        ERR_clear_error();
        throw ProtocolError("authentication failure");
    }
    return plaintext;
}

} // namespace kestrova
