/*
 * Runs the crypto behind systemCrypto() against published vectors: X25519, SHA-256, HMAC-SHA-256
 * and AES-256-GCM, and checks random bytes for fresh, bounded output. Besides right answers it
 * fixes the contract callers build on: hash and MAC messages may come in parts, seal appends to
 * its output, one cipher object may be reused, and refusals arrive as errors with a set text.
 * Expected values are compared as hex, so a mismatch is readable.
 */
#include "core/messages/ProtocolError.h"
#include "os/crypto/Crypto.h"
#include "os/crypto/X25519PrivateKey.h"
#include "tests/support/ErrorText.h"
#include "tests/support/Hex.h"

#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::Bytes;
using test::hex;
using test::hexArray;
using test::toHex;

using test::errorOf;

// RFC 7748, section 5.2.
TEST(X25519Test, ScalarMultiplicationVectors) {
    // The scalars are given unclamped, so the clamping is tested too: the first one starts with a5
    // and ends with c4, which become a0 and 44. The second u has the top bit of its last byte set,
    // and X25519 must ignore that bit.
    const struct {
        const char* scalar;
        const char* u;
        const char* out;
    } cases[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toHex(systemCrypto().x25519SharedSecret(hexArray<32>(c.scalar), hexArray<32>(c.u))), c.out);
    }
}

// RFC 7748, section 5.2: k and u start at the base point; each round k, u = X25519(k, u), k.
TEST(X25519Test, IteratedVector) {
    // The base point is u = 9, written little-endian, so the 9 is in the first byte.
    Bytes32 k = hexArray<32>("0900000000000000000000000000000000000000000000000000000000000000");
    Bytes32 u = k;
    for (int round = 1; round <= 1000; ++round) {
        // The result needs the old k and the old u, so it is kept aside until u has taken over the
        // old k.
        const Bytes32 next = systemCrypto().x25519SharedSecret(k, u);
        u = k;
        k = next;
        // The value after one round tells a wrong multiplication from an error that shows up later
        // in the chain.
        if (round == 1) {
            EXPECT_EQ(toHex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
        }
    }
    EXPECT_EQ(toHex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

// RFC 7748, section 6.1.
TEST(X25519Test, KeyAgreementVector) {
    const X25519PrivateKey alice(
        hexArray<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    const X25519PrivateKey bob(
        hexArray<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
    EXPECT_EQ(toHex(alice.publicKey()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(toHex(bob.publicKey()), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    // Each side combines its own private key with the other's public key, and both must reach the
    // same secret.
    EXPECT_EQ(toHex(systemCrypto().x25519SharedSecret(alice.rawRepresentation(), bob.publicKey())), shared);
    EXPECT_EQ(toHex(systemCrypto().x25519SharedSecret(bob.rawRepresentation(), alice.publicKey())), shared);
}

TEST(X25519Test, LowOrderPointsAreRefused) {
    // Points whose multiples by any clamped scalar are the neutral element: the secret would be zero.
    const char* points[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    };
    // One key is enough for these points: clamping makes the scalar a multiple of 8, which cancels
    // any point of small order. The last two encodings are p and p + 1, which reduce to 0 and 1,
    // so comparing bytes with 0 and 1 alone would miss them.
    const X25519PrivateKey key = X25519PrivateKey::generate();
    for (const char* point : points) {
        // The refusal must come as an error with this text; an all-zero secret handed back would
        // be known to everyone.
        EXPECT_EQ(
            errorOf([&] { systemCrypto().x25519SharedSecret(key.rawRepresentation(), hexArray<32>(point)); }),
            "invalid public key")
            << point;
    }
}

TEST(X25519Test, GeneratedKeysAreFreshAndAgree) {
    const X25519PrivateKey a = X25519PrivateKey::generate();
    const X25519PrivateKey b = X25519PrivateKey::generate();
    EXPECT_NE(a.rawRepresentation(), b.rawRepresentation());
    // Agreement also shows that the public key of a generated pair belongs to its private half.
    EXPECT_EQ(systemCrypto().x25519SharedSecret(a.rawRepresentation(), b.publicKey()),
              systemCrypto().x25519SharedSecret(b.rawRepresentation(), a.publicKey()));
}

TEST(Sha256Test, KnownDigestsAndPartsJoinInOrder) {
    const Bytes abc = test::bytesOf("abc");
    EXPECT_EQ(toHex(systemCrypto().sha256({})),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(toHex(systemCrypto().sha256({abc})),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const Bytes a = test::bytesOf("a");
    const Bytes bc = test::bytesOf("bc");
    // Parts are hashed as one run of bytes with nothing between them, and an empty part adds
    // nothing. A caller that needs to tell "a", "bc" from "ab", "c" must put lengths into the
    // message itself.
    EXPECT_EQ(systemCrypto().sha256({a, {}, bc}), systemCrypto().sha256({abc}));
    // This order hashes "bca", so the parts are not sorted or combined in some way that ignores
    // order.
    EXPECT_NE(systemCrypto().sha256({bc, a}), systemCrypto().sha256({abc}));
}

TEST(HmacSha256Test, KnownMacs) {
    // RFC 4231 test cases 1 and 2, and the empty key over the empty message.
    EXPECT_EQ(toHex(systemCrypto().hmacSha256(Bytes(20, 0x0b), {test::bytesOf("Hi There")})),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    const Bytes what = test::bytesOf("what do ya want ");
    const Bytes nothing = test::bytesOf("for nothing?");
    // The standard's message is split after "want " to show that a MAC over parts equals the MAC
    // over the joined text.
    EXPECT_EQ(toHex(systemCrypto().hmacSha256(test::bytesOf("Jefe"), {what, nothing})),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // HMAC pads a short key with zeros to the 64-byte block, so an empty key is valid input and
    // must not be refused.
    EXPECT_EQ(toHex(systemCrypto().hmacSha256({}, {})),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

// The AES-256 cases of the published GCM test vectors (McGrew and Viega, cases 13, 14 and 16).
struct GcmCase {
    const char* key;
    const char* nonce;
    const char* plaintext;
    const char* aad;
    // Ciphertext followed by the 16-byte tag. With an empty plaintext just the tag is left, as in
    // the first case.
    const char* sealed;
};
// Tests below pick cases by index: 2 has additional data and a plaintext of 60 bytes, which is no
// whole number of 16-byte blocks, and 0 has a different key. Keep the order when adding cases.
const GcmCase gcmCases[] = {
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "",
     "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf"
     "5aa0de6"
     "57ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6"
     "393ba7a"
     "0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(AesGcmTest, KnownAnswers) {
    for (const GcmCase& c : gcmCases) {
        const auto gcm = systemCrypto().makeAesGcm(hexArray<32>(c.key));
        Bytes sealed;
        gcm->seal(hexArray<12>(c.nonce), hex(c.aad), hex(c.plaintext), sealed);
        EXPECT_EQ(toHex(sealed), c.sealed);
        // Opening checks the tag over the additional data and the ciphertext before the plaintext
        // counts as valid.
        EXPECT_EQ(toHex(gcm->open(hexArray<12>(c.nonce), hex(c.aad), hex(c.sealed))), c.plaintext);
    }
}

TEST(AesGcmTest, OneCipherServesMixedSealsAndOpensAndRecoversFromFailures) {
    // The context is reused: switching direction, or a failed open, must not leave state behind
    // that changes the next result.
    const GcmCase& c = gcmCases[2];
    const auto gcm = systemCrypto().makeAesGcm(hexArray<32>(c.key));
    const AesGcm::Nonce nonce = hexArray<12>(c.nonce);
    Bytes tampered = hex(c.sealed);
    // One bit of the ciphertext changes while the tag stays as it was.
    tampered[0] ^= 1;
    for (int round = 0; round < 3; ++round) {
        Bytes sealed;
        gcm->seal(nonce, hex(c.aad), hex(c.plaintext), sealed);
        gcm->seal(nonce, hex(c.aad), hex(c.plaintext), sealed);
        // The second seal adds to the first one's output rather than replacing it, so the buffer
        // holds the same sealed bytes twice. Repeating a nonce with one key would break GCM in
        // real use; here it makes the results comparable.
        EXPECT_EQ(toHex(sealed), std::string(c.sealed) + c.sealed);
        EXPECT_EQ(errorOf([&] { gcm->open(nonce, hex(c.aad), tampered); }), "authentication failure");
        // The first open follows a failed one, the second a good one, and the next round goes back
        // to sealing, so these changes of state are met three times.
        EXPECT_EQ(toHex(gcm->open(nonce, hex(c.aad), hex(c.sealed))), c.plaintext);
        EXPECT_EQ(toHex(gcm->open(nonce, hex(c.aad), hex(c.sealed))), c.plaintext);
    }
}

TEST(AesGcmTest, RefusesWhatDoesNotVerify) {
    const GcmCase& c = gcmCases[2];
    const auto gcm = systemCrypto().makeAesGcm(hexArray<32>(c.key));
    const AesGcm::Nonce nonce = hexArray<12>(c.nonce);
    const Bytes sealed = hex(c.sealed);
    Bytes otherAad = hex(c.aad);
    otherAad.back() ^= 1;
    AesGcm::Nonce otherNonce = nonce;
    otherNonce[11] ^= 1;
    EXPECT_EQ(errorOf([&] { gcm->open(nonce, otherAad, sealed); }), "authentication failure");
    EXPECT_EQ(errorOf([&] { gcm->open(otherNonce, hex(c.aad), sealed); }), "authentication failure");
    // 15 bytes cannot hold the 16-byte tag. The length has to be checked before the tag is split
    // off, since 15 - 16 wraps round to a huge unsigned size.
    EXPECT_EQ(errorOf([&] { gcm->open(nonce, hex(c.aad), Bytes(15, 0)); }), "authentication failure");
    const auto otherKey = systemCrypto().makeAesGcm(hexArray<32>(gcmCases[0].key));
    EXPECT_EQ(errorOf([&] { otherKey->open(nonce, hex(c.aad), sealed); }), "authentication failure");
}

TEST(RandomBytesTest, FillsExactlyTheBufferWithFreshBytes) {
    // The middle 64 bytes are to be filled; the 4 on either side are guards that show a write
    // outside the span.
    Bytes buffer(4 + 64 + 4, 0xAA);
    systemCrypto().randomBytes(std::span(buffer).subspan(4, 64));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), Bytes(4, 0xAA));
    EXPECT_EQ(Bytes(buffer.end() - 4, buffer.end()), Bytes(4, 0xAA));
    Bytes again(64);
    systemCrypto().randomBytes(again);
    // Equal 64-byte results by chance are out of the question, so a match would mean a repeated or
    // constant source.
    EXPECT_NE(Bytes(buffer.begin() + 4, buffer.end() - 4), again);
    // An empty span is valid and must not raise an error.
    systemCrypto().randomBytes({});
}

} // namespace
} // namespace kestrova
