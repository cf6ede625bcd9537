/*
 * Checks that a viewer and a host, each holding an identity and an ephemeral X25519 key, derive
 * equal session keys from the other's offer, and that swapped, low-order or malformed offers are
 * caught. Session keys come first; realtimeKeys then derives a further pair from them and the salt
 * carried in a CursorHello. FixedKeys supplies repeatable inputs for the pinned values, while one
 * test draws fresh keys. The derived keys are finally put to work in RecordCipher, where sealer
 * and opener must agree on key, header and record count.
 */
#include "core/crypto/Handshake.h"

#include "core/crypto/CursorHello.h"
#include "core/crypto/RecordCipher.h"
#include "core/messages/ProtocolError.h"
#include "tests/fakes/StandInCrypto.h"
#include "tests/support/ErrorText.h"
#include "tests/support/Hex.h"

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

// Fills 32 bytes with consecutive values, wrapping past 0xFF: counting(0x01) gives hex 01 to 20
// and counting(0x41) gives 41 to 60, so the two ephemeral private keys below have no byte in
// common.
Bytes32 counting(std::uint8_t first) {
    Bytes32 out;
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(first + i);
    }
    return out;
}

// Fixed keys for both sides, so the whole schedule can be pinned to bytes worked out independently.
struct FixedKeys {
    X25519PrivateKey viewerIdentity{
        hexArray<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")};
    X25519PrivateKey viewerEphemeral{counting(0x01)};
    X25519PrivateKey hostIdentity{
        hexArray<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb")};
    X25519PrivateKey hostEphemeral{counting(0x41)};

    // Leaves the flags at their default, because the viewer's wire form has no byte for them; only
    // hostOffer takes a value.
    Handshake::Offer viewerOffer() const { return {viewerIdentity.publicKey(), viewerEphemeral.publicKey()}; }
    Handshake::Offer hostOffer(std::uint8_t flags = 0) const {
        return {hostIdentity.publicKey(), hostEphemeral.publicKey(), flags};
    }
};

TEST(HandshakeTest, KeyScheduleVector) {
    const FixedKeys keys;
    // The public keys are asserted before anything is derived from them. If they were wrong,
    // mismatches further down would say nothing about the key schedule itself.
    ASSERT_EQ(toHex(keys.viewerEphemeral.publicKey()),
              "07a37cbc142093c8b755dc1b10e86cb426374ad16aa853ed0bdfc0b2b86d1c7c");
    ASSERT_EQ(toHex(keys.hostEphemeral.publicKey()),
              "64b101b1d0be5a8704bd078f9895001fc03e8e9f9522f188dd128d9846d48466");

    // The viewer works from a host offer with knowsPeer set, while hostKeys below is told of no
    // such flag. The results must still be equal, so the flag has to stay out of both the
    // transcript and the keys.
    const Handshake::SessionKeys viewer = Handshake::viewerKeys(keys.viewerIdentity, keys.viewerEphemeral,
                                                                keys.hostOffer(Handshake::knowsPeer));
    EXPECT_EQ(toHex(viewer.transcript), "80d7d6fe316513b5a7f5842bcb29ea0b7a866cdbbf35cb21c211728c6ac09eb8");
    EXPECT_EQ(toHex(viewer.viewerToHost), "626d6fe728ea435cb76488e3f01fb3f3a5938d2a0b14a6a2cf4c9dc80185675d");
    EXPECT_EQ(toHex(viewer.hostToViewer), "2a7566632b67fcd7bd71878683b44547596c076f75d218b26af872133db4b776");
    EXPECT_EQ(toHex(viewer.realtime), "508e3729c69881716f150e03066ce2d10fa2da9e5475fb511ff03ad2d1463bfb");

    const Handshake::SessionKeys host =
        Handshake::hostKeys(keys.hostIdentity, keys.hostEphemeral, keys.viewerOffer());
    EXPECT_EQ(host, viewer);

    // The second stage starts from finished session keys plus a 16-byte salt. Pinning it from the
    // viewer's keys is enough, since the host's were just found equal.
    const Handshake::RealtimeKeys realtime =
        Handshake::realtimeKeys(viewer, hexArray<16>("000102030405060708090a0b0c0d0e0f"));
    EXPECT_EQ(toHex(realtime.viewerToHost),
              "89615dc1664c582ec4d1b29097ded2e1729c0f8385550d94aa9593e85827d72d");
    EXPECT_EQ(toHex(realtime.hostToViewer),
              "9c68d3eb0f05768f02b0d25c46f2eeb7861829930eb449132bc167a5d996a125");
}

// RFC 5869, test case 1; the expand step yields the first 32 bytes of its output.
TEST(HandshakeTest, ExtractAndExpandFollowHkdf) {
    const Bytes ikm(22, 0x0b);
    const Bytes salt = hex("000102030405060708090a0b0c");
    const Bytes info = hex("f0f1f2f3f4f5f6f7f8f9");
    const SymmetricKey prk = Handshake::extract(salt, ikm);
    EXPECT_EQ(toHex(prk), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
    // Built from an iterator range, which copies the ten bytes F0 to F9 unchanged, because expand
    // takes its info as text and not as Bytes.
    const std::string infoText(info.begin(), info.end());
    EXPECT_EQ(toHex(Handshake::expand(prk, infoText)),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
}

TEST(HandshakeTest, FreshKeysAgreeAndEachSessionDiffers) {
    const X25519PrivateKey viewerIdentity = X25519PrivateKey::generate();
    const X25519PrivateKey hostIdentity = X25519PrivateKey::generate();
    // In the first round this still holds its initial value, so sessions are really compared from
    // the second round on, each with the one just before it.
    Handshake::SessionKeys previous;
    for (int connection = 0; connection < 3; ++connection) {
        const X25519PrivateKey viewerEphemeral = X25519PrivateKey::generate();
        const X25519PrivateKey hostEphemeral = X25519PrivateKey::generate();
        // Each side works from the other's offer as it came off the wire.
        const auto viewerOffer = Handshake::Offer::decode(
            Handshake::Offer{viewerIdentity.publicKey(), viewerEphemeral.publicKey()}.encoded(false));
        // Passing true asks for the host's form, which ends in a flags byte; the viewer's form
        // above ends after the two keys. The same decode has to accept both.
        const auto hostOffer = Handshake::Offer::decode(
            Handshake::Offer{hostIdentity.publicKey(), hostEphemeral.publicKey(), 0}.encoded(true));
        const auto host = Handshake::hostKeys(hostIdentity, hostEphemeral, viewerOffer);
        const auto viewer = Handshake::viewerKeys(viewerIdentity, viewerEphemeral, hostOffer);
        EXPECT_EQ(viewer, host);
        // RecordCipher numbers its nonces from zero in each direction, so a key shared by both
        // directions would use the same nonce twice.
        EXPECT_NE(viewer.viewerToHost, viewer.hostToViewer);
        EXPECT_NE(viewer.viewerToHost, previous.viewerToHost);
        previous = viewer;
    }
}

TEST(HandshakeTest, AnOfferWithItsKeysSwappedDoesNotAgree) {
    // Identity and ephemeral keys enter different terms and transcript positions: a peer that puts
    // them the wrong way round must not end up with the same keys.
    const FixedKeys keys;
    const auto host = Handshake::hostKeys(keys.hostIdentity, keys.hostEphemeral, keys.viewerOffer());
    // Only the viewer's picture of the host is swapped. The host still derives from its real
    // private keys, so a schedule that treated the two public keys alike would wrongly agree here.
    const Handshake::Offer swapped{keys.hostEphemeral.publicKey(), keys.hostIdentity.publicKey()};
    const auto viewer = Handshake::viewerKeys(keys.viewerIdentity, keys.viewerEphemeral, swapped);
    EXPECT_NE(viewer.viewerToHost, host.viewerToHost);
    EXPECT_NE(viewer.transcript, host.transcript);
}

TEST(HandshakeTest, LowOrderKeysInAnOfferAreRefused) {
    const FixedKeys keys;
    // All zeros is a low-order point: X25519 maps it to a zero shared secret whatever the private
    // key is, so the result would hold no secret at all.
    const Handshake::PublicKey zero{};
    const Handshake::Offer offers[] = {
        {keys.hostIdentity.publicKey(), zero},
        {zero, keys.hostEphemeral.publicKey()},
    };
    // The zero key sits once in the ephemeral and once in the identity position, and both roles
    // are tried. A check on just one of the terms would let one of these four calls through.
    for (const Handshake::Offer& offer : offers) {
        EXPECT_EQ(errorOf([&] { Handshake::viewerKeys(keys.viewerIdentity, keys.viewerEphemeral, offer); }),
                  "invalid public key");
        EXPECT_EQ(errorOf([&] { Handshake::hostKeys(keys.hostIdentity, keys.hostEphemeral, offer); }),
                  "invalid public key");
    }
}

TEST(HandshakeTest, DhRefusesAZeroSecretWhateverThePrimitiveSays) {
    test::StandInCrypto crypto;
    // Both keys passed to dh are valid, so the refusal can only come from dh looking at the secret
    // it got back. It must not rely on the primitive to reject bad input.
    crypto.sharedSecret = Bytes32{};
    const FixedKeys keys;
    EXPECT_EQ(errorOf([&] { Handshake::dh(keys.viewerIdentity, keys.hostIdentity.publicKey(), crypto); }),
              "invalid public key");
}

TEST(HandshakeTest, OfferWireForms) {
    const FixedKeys keys;
    const Handshake::Offer offer = keys.hostOffer(Handshake::knowsPeer);
    const Bytes viewerForm = offer.encoded(false);
    const Bytes hostForm = offer.encoded(true);
    // One version byte and two 32-byte keys make 65 bytes; the host's flags byte makes 66.
    ASSERT_EQ(viewerForm.size(), 65u);
    ASSERT_EQ(hostForm.size(), 66u);
    EXPECT_EQ(viewerForm[0], 1);
    EXPECT_EQ(Bytes(viewerForm.begin() + 1, viewerForm.begin() + 33),
              Bytes(offer.staticKey.begin(), offer.staticKey.end()));
    EXPECT_EQ(Bytes(viewerForm.begin() + 33, viewerForm.end()),
              Bytes(offer.ephemeralKey.begin(), offer.ephemeralKey.end()));
    EXPECT_EQ(hostForm.back(), Handshake::knowsPeer);

    // A payload that ends after the keys decodes with flags 0, so the flag set in the original
    // offer does not survive the viewer's form.
    const Handshake::Offer withoutFlags{offer.staticKey, offer.ephemeralKey, 0};
    EXPECT_EQ(Handshake::Offer::decode(viewerForm), withoutFlags);
    EXPECT_EQ(Handshake::Offer::decode(hostForm), offer);
    // Bytes after the flags are skipped, which lets a longer offer under the same version still be
    // read.
    EXPECT_EQ(Handshake::Offer::decode(test::concat(hostForm, {0x77})), offer);
}

TEST(HandshakeTest, MalformedOffersAreRefused) {
    const Bytes valid = FixedKeys().viewerOffer().encoded(false);
    Bytes version2 = valid;
    version2[0] = 2;
    Bytes version255 = valid;
    version255[0] = 255;
    // The version is judged before the length: a lone 0 byte is reported as an unsupported
    // version, whereas a lone 1 passes that check and only then counts as truncated. Checking
    // length first would hide the more useful message when a peer speaks another version.
    const struct {
        Bytes payload;
        const char* error;
    } cases[] = {
        {{}, "truncated message"},
        {Bytes(valid.begin(), valid.begin() + 1), "truncated message"},
        {Bytes(valid.begin(), valid.end() - 1), "truncated message"},
        {version2, "unsupported handshake version 2"},
        {version255, "unsupported handshake version 255"},
        {{0}, "unsupported handshake version 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { Handshake::Offer::decode(c.payload); }), c.error) << toHex(c.payload);
    }
}

TEST(HandshakeTest, EachCursorChannelHasItsOwnKeys) {
    const FixedKeys keys;
    const auto session = Handshake::hostKeys(keys.hostIdentity, keys.hostEphemeral, keys.viewerOffer());
    const auto salt = hexArray<16>("00112233445566778899aabbccddeeff");
    auto otherSalt = salt;
    // Flips a single bit, turning the last salt byte from FF to FE, so the test also notices a
    // derivation that ignores the end of the salt.
    otherSalt[15] ^= 1;
    const auto first = Handshake::realtimeKeys(session, salt);
    // The same session and salt must give the same keys again, since the two ends derive them
    // separately and never send them.
    EXPECT_EQ(Handshake::realtimeKeys(session, salt), first);
    const auto second = Handshake::realtimeKeys(session, otherSalt);
    EXPECT_NE(second.viewerToHost, first.viewerToHost);
    EXPECT_NE(second.hostToViewer, first.hostToViewer);
    EXPECT_NE(first.viewerToHost, first.hostToViewer);
    EXPECT_NE(first.viewerToHost, session.viewerToHost);
}

// Builds the eight header bytes that are authenticated along with a record. For type 13 and one
// plaintext byte the length is 17, giving 0D 01 00 00 11 00 00 00. Only the low two length bytes
// are filled in, so this helper suits plaintexts of up to 65519 bytes.
Bytes sealedHeader(std::uint8_t type, std::uint32_t plaintextLength) {
    const std::uint32_t length = plaintextLength + 16;
    return {type, 1, 0, 0, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8), 0, 0};
}

TEST(HandshakeTest, BothDirectionsAndTheCursorChannelCarryRecords) {
    const FixedKeys keys;
    const auto host = Handshake::hostKeys(keys.hostIdentity, keys.hostEphemeral, keys.viewerOffer());
    const auto viewer = Handshake::viewerKeys(keys.viewerIdentity, keys.viewerEphemeral, keys.hostOffer());

    // Main connection: the viewer's follow-up byte, sealed with its sending key, opens on the host.
    RecordCipher viewerSealer(viewer.viewerToHost);
    // The opener uses the host's own copy of viewerToHost. The keys are named by direction and not
    // by owner, so sealer and opener pick the same member on either side.
    RecordCipher hostOpener(host.viewerToHost);
    Bytes wire;
    viewerSealer.seal(Bytes{1}, sealedHeader(13, 1), wire);
    EXPECT_EQ(hostOpener.open(wire, sealedHeader(13, 1)), Bytes{1});
    // A record the host sealed for the viewer cannot pass as the viewer's own.
    RecordCipher hostSealer(host.hostToViewer);
    Bytes reply;
    hostSealer.seal(Bytes{1}, sealedHeader(13, 1), reply);
    EXPECT_EQ(errorOf([&] { hostOpener.open(reply, sealedHeader(13, 1)); }), "authentication failure");

    // Cursor channel: the viewer's first sealed message is an empty ping under the first realtime nonce.
    const CursorHello hello{0x01020304, hexArray<16>("f0e1d2c3b4a5968778695a4b3c2d1e0f")};
    // Kept in a variable because the span passed to decode only views these bytes. The first eight
    // are the message header, which decode does not expect.
    const Bytes helloMessage = hello.message();
    const CursorHello received = CursorHello::decode(std::span(helloMessage).subspan(8));
    const auto viewerRealtime = Handshake::realtimeKeys(viewer, hello.salt);
    const auto hostRealtime = Handshake::realtimeKeys(host, received.salt);
    // New ciphers start counting at zero, so the cursor channel's nonces are independent of how
    // many records the main connection has carried. That is sound only because its keys differ
    // from the session's.
    RecordCipher cursorSealer(viewerRealtime.viewerToHost);
    RecordCipher cursorOpener(hostRealtime.viewerToHost);
    Bytes ping;
    // An empty plaintext still yields a 16-byte tag, so even a message without content is
    // authenticated along with its header.
    cursorSealer.seal({}, sealedHeader(11, 0), ping);
    EXPECT_TRUE(cursorOpener.open(ping, sealedHeader(11, 0)).empty());
}

TEST(CursorHelloTest, WireForm) {
    const CursorHello hello{0x0A0B0C0D, hexArray<16>("000102030405060708090a0b0c0d0e0f")};
    // The header holds type 2 and length 0x14, which is 20: four bytes for the number and sixteen
    // for the salt. The number is little-endian, so 0x0A0B0C0D goes out as 0D 0C 0B 0A, while the
    // salt keeps its order.
    EXPECT_EQ(toHex(hello.message()), "0200000014000000"
                                      "0d0c0b0a"
                                      "000102030405060708090a0b0c0d0e0f");
    const Bytes payload = hex("0d0c0b0a000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(CursorHello::decode(payload), hello);
    EXPECT_EQ(CursorHello::decode(test::concat(payload, {0xEE})), hello);
    EXPECT_EQ(errorOf([&] { CursorHello::decode(Bytes(payload.begin(), payload.end() - 1)); }),
              "truncated message");
}

} // namespace
} // namespace kestrova
