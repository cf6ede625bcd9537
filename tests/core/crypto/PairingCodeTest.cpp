#include "core/crypto/PairingCode.h"

#include "core/crypto/Handshake.h"
#include "tests/fakes/StandInCrypto.h"
#include "tests/support/Hex.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::hexArray;
using test::toHex;

// The same bytes that the handshake's KeyScheduleVector test expects as its transcript, so the
// values pinned here continue that example.
const PairingCode::Transcript transcript =
    hexArray<32>("80d7d6fe316513b5a7f5842bcb29ea0b7a866cdbbf35cb21c211728c6ac09eb8");

// The pattern restarts every 16 bytes: repeating(0xA0) gives A0 to AF, then A0 again. Bases A0 and
// B0 give nonces that differ in each byte.
PairingCode::Nonce repeating(std::uint8_t base) {
    PairingCode::Nonce nonce;
    for (std::size_t i = 0; i < nonce.size(); ++i) {
        nonce[i] = static_cast<std::uint8_t>(base + i % 16);
    }
    return nonce;
}

TEST(PairingCodeTest, CodeReadsTheDigestBigEndianAndKeepsLeadingZeros) {
    // The first four digest bytes are read as one number, reduced modulo 1000000 and padded to six
    // digits. For ffffffff that is 4294967295, hence 967295. The rows 0000002a and 2a000000 tell
    // the byte orders apart: 42 gives 000042, while 704643072 gives 643072.
    const struct {
        const char* digestStart;
        const char* code;
    } cases[] = {
        {"0000002a", "000042"}, {"ffffffff", "967295"}, {"000f4240", "000000"}, {"000f423f", "999999"},
        {"00000000", "000000"}, {"2a000000", "643072"}, {"01000000", "777216"}, {"f4060a9e", "036638"},
    };
    for (const auto& c : cases) {
        test::StandInCrypto crypto;
        Bytes32 digest;
        // The other 28 bytes are nonzero, so a code that read beyond the first four would not
        // match the table.
        digest.fill(0x5A);
        const auto start = hexArray<4>(c.digestStart);
        std::copy(start.begin(), start.end(), digest.begin());
        crypto.digest = digest;
        EXPECT_EQ(PairingCode::code(transcript, repeating(0xA0), repeating(0xB0), crypto), c.code)
            << c.digestStart;
    }
}

TEST(PairingCodeTest, KnownValues) {
    const auto viewerNonce = repeating(0xA0);
    const auto hostNonce = repeating(0xB0);
    EXPECT_EQ(toHex(PairingCode::commitment(hostNonce, transcript)),
              "0726bdc77043227047479328e36794136443faece1e2a1e055c2d44a06601506");
    EXPECT_EQ(PairingCode::code(transcript, viewerNonce, hostNonce), "036638");
    // The nonces' order matters: viewer first, whoever computes.
    EXPECT_EQ(PairingCode::code(transcript, hostNonce, viewerNonce), "476834");
    EXPECT_EQ(PairingCode::fingerprint(
                  hexArray<32>("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a")),
              "300c9c9603b9");
}

TEST(PairingCodeTest, BothSidesOfAHandshakeDeriveTheSameCode) {
    const X25519PrivateKey viewerIdentity = X25519PrivateKey::generate();
    const X25519PrivateKey viewerEphemeral = X25519PrivateKey::generate();
    const X25519PrivateKey hostIdentity = X25519PrivateKey::generate();
    const X25519PrivateKey hostEphemeral = X25519PrivateKey::generate();
    const auto host =
        Handshake::hostKeys(hostIdentity, hostEphemeral,
                            Handshake::Offer{viewerIdentity.publicKey(), viewerEphemeral.publicKey()});
    const auto viewer =
        Handshake::viewerKeys(viewerIdentity, viewerEphemeral,
                              Handshake::Offer{hostIdentity.publicKey(), hostEphemeral.publicKey()});

    // Host commits, viewer answers with its nonce, host reveals, viewer checks the reveal.
    const auto hostNonce = PairingCode::randomNonce();
    const auto commitment = PairingCode::commitment(hostNonce, host.transcript);
    const auto viewerNonce = PairingCode::randomNonce();
    // The viewer repeats the commitment from the revealed nonce and its own transcript. A host
    // that changed its nonce after seeing the viewer's would fail this comparison.
    EXPECT_EQ(PairingCode::commitment(hostNonce, viewer.transcript), commitment);

    // Both sides pass the viewer's nonce first; if each put its own first, the codes would differ.
    const std::string hostCode = PairingCode::code(host.transcript, viewerNonce, hostNonce);
    const std::string viewerCode = PairingCode::code(viewer.transcript, viewerNonce, hostNonce);
    EXPECT_EQ(hostCode, viewerCode);
    ASSERT_EQ(hostCode.size(), 6u);
    EXPECT_EQ(hostCode.find_first_not_of("0123456789"), std::string::npos);
}

TEST(PairingCodeTest, ACommitmentBindsTheTranscript) {
    const auto nonce = repeating(0xB0);
    auto otherTranscript = transcript;
    // One flipped bit in the last byte, B8 to B9, has to show in both results. Codes of six digits
    // can coincide for different transcripts, but with fixed inputs the outcome here is the same
    // on each run.
    otherTranscript[31] ^= 1;
    EXPECT_NE(PairingCode::commitment(nonce, transcript), PairingCode::commitment(nonce, otherTranscript));
    EXPECT_NE(PairingCode::code(transcript, repeating(0xA0), nonce),
              PairingCode::code(otherTranscript, repeating(0xA0), nonce));
}

TEST(PairingCodeTest, FingerprintsAreTwelveLowercaseHexDigits) {
    const test::Bytes inputs[] = {{}, {0}, test::Bytes(32, 0xFF), test::Bytes(1000, 7)};
    for (const auto& input : inputs) {
        const std::string fingerprint = PairingCode::fingerprint(input);
        EXPECT_EQ(fingerprint.size(), 12u);
        EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
        // Twelve hex digits are the first six bytes of the SHA-256 digest, which also holds for
        // the empty input.
        EXPECT_EQ(fingerprint, toHex(systemCrypto().sha256({input})).substr(0, 12));
    }
}

TEST(PairingCodeTest, RandomNoncesAreFresh) {
    const auto first = PairingCode::randomNonce();
    const auto second = PairingCode::randomNonce();
    EXPECT_NE(first, second);
    // Catches a nonce that was returned without being filled.
    EXPECT_NE(first, PairingCode::Nonce{});
}

} // namespace
} // namespace kestrova
