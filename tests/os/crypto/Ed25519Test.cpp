/*
 * Checks key derivation, signing and verification against the standard's vectors, then checks that
 * a signature made with a fresh key stops verifying once the message, the signature or the public
 * key is changed. Byte order and sizes are fixed by the hex helpers: 32 bytes for a seed or public
 * key, 64 for a signature.
 */
#include "os/crypto/Ed25519.h"

#include "tests/support/Hex.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::hex;
using test::hexArray;

// RFC 8032, section 7.1, tests 1 and 2.
TEST(Ed25519, MatchesTheStandardVectors) {
    struct Case {
        const char* seed;
        const char* publicKey;
        const char* message;
        const char* signature;
    };
    const Case cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
         "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
         "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    };
    for (const Case& c : cases) {
        const auto seed = hexArray<32>(c.seed);
        const auto message = hex(c.message);
        EXPECT_EQ(Ed25519::publicKey(seed), hexArray<32>(c.publicKey));
        // Ed25519 signing uses no random input: the same seed and message give the same signature,
        // so it can be compared byte for byte.
        EXPECT_EQ(Ed25519::sign(seed, message), hexArray<64>(c.signature));
        EXPECT_TRUE(Ed25519::verify(hexArray<32>(c.publicKey), message, hexArray<64>(c.signature)));
    }
}

TEST(Ed25519, RefusesAnyChangeOfKeyMessageOrSignature) {
    const Ed25519::PrivateKey key = Ed25519::generate();
    const Ed25519::PublicKey publicKey = Ed25519::publicKey(key);
    const test::Bytes message = test::bytesOf("Kestrova app signature 1\n");
    const Ed25519::Signature signature = Ed25519::sign(key, message);
    // The unchanged values must verify first, or the refusals below would prove nothing.
    ASSERT_TRUE(Ed25519::verify(publicKey, message, signature));

    test::Bytes changedMessage = message;
    changedMessage.back() ^= 1;
    EXPECT_FALSE(Ed25519::verify(publicKey, changedMessage, signature));
    Ed25519::Signature changedSignature = signature;
    // Bytes 32 to 63 hold the number S in little-endian order, so this changes its highest byte
    // and leaves the first half, R, as it was.
    changedSignature[63] ^= 0x10;
    EXPECT_FALSE(Ed25519::verify(publicKey, message, changedSignature));
    // A valid key that belongs to another seed is refused too.
    EXPECT_FALSE(Ed25519::verify(Ed25519::publicKey(Ed25519::generate()), message, signature));
    // Not a point on the curve.
    Ed25519::PublicKey notAPoint{};
    notAPoint.fill(0xFF);
    EXPECT_FALSE(Ed25519::verify(notAPoint, message, signature));
    // Two calls give different keys; an equal pair by chance is too unlikely to matter.
    EXPECT_NE(Ed25519::generate(), Ed25519::generate());
}

} // namespace
} // namespace kestrova
