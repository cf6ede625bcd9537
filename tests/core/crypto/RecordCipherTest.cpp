/*
 * Checks that records sealed with AES-256-GCM open only with the same key, the same header and the
 * same position in the stream. No sequence number is passed with a record: sealer and opener each
 * count from zero, and the count becomes the nonce. The opener must therefore be given records in
 * sealing order, and what a refused record does to its count is part of the contract.
 * NonceSequence is also tested by itself, above all at the end of its range.
 */
#include "core/crypto/RecordCipher.h"

#include "core/messages/ProtocolError.h"
#include "tests/support/ErrorText.h"
#include "tests/support/Hex.h"

#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::Bytes;
using test::hex;

const SymmetricKey keyA =
    test::hexArray<32>("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const SymmetricKey keyB =
    test::hexArray<32>("f0e0d0c0b0a090807060504030201000f1e1d1c1b1a191817161514131211101");

// The sealed header of a message as it travels: type, flags 1, two zero bytes, length + 16.
Bytes sealedHeader(std::uint8_t type, std::uint32_t plaintextLength) {
    // Sixteen is the tag that sealing adds. A plaintext of 70000 bytes gives 70016, or 0x11180,
    // written as 80 11 01 00, so the third length byte is needed too.
    const std::uint32_t length = plaintextLength + 16;
    return {type,
            1,
            0,
            0,
            static_cast<std::uint8_t>(length),
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 24)};
}

// Yields 03, 0A, 11 and so on, keeping the low byte. Since 7 is odd, the values repeat only after
// 256 bytes, so shifted or swapped blocks do not pass as equal.
Bytes pattern(std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return out;
}

using test::errorOf;

TEST(RecordCipherTest, RecordsOpenInOrderAndEachAddsOnlyTheTag) {
    // Covers an empty record, both sides of the 16-byte AES block, and a length that needs more
    // than two bytes. GCM does not pad, so each record grows by the tag alone.
    const std::size_t sizes[] = {0, 1, 15, 16, 17, 1000, 70000};
    RecordCipher sealer(keyA);
    RecordCipher opener(keyA);
    Bytes wire;
    std::vector<std::size_t> offsets;
    for (const std::size_t size : sizes) {
        offsets.push_back(wire.size());
        const Bytes header = sealedHeader(4, static_cast<std::uint32_t>(size));
        sealer.seal(pattern(size), header, wire);
        EXPECT_EQ(wire.size() - offsets.back(), size + RecordCipher::tagSize);
    }
    EXPECT_EQ(sealer.sequence(), std::size(sizes));
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        // Views into wire are taken only once all sealing is done, because appending may move the
        // buffer. The loop must follow the sealing order, as the opener's count supplies the
        // nonce.
        const std::span<const std::uint8_t> record(wire.data() + offsets[i], sizes[i] + 16);
        EXPECT_EQ(opener.open(record, sealedHeader(4, static_cast<std::uint32_t>(sizes[i]))),
                  pattern(sizes[i]))
            << "record " << i;
    }
    EXPECT_EQ(opener.sequence(), std::size(sizes));
}

TEST(RecordCipherTest, SealAppendsAfterWhatTheBufferHolds) {
    RecordCipher sealer(keyA);
    Bytes out = hex("aabbcc");
    sealer.seal(pattern(5), sealedHeader(11, 5), out);
    ASSERT_EQ(out.size(), 3u + 5 + 16);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), hex("aabbcc"));
    RecordCipher opener(keyA);
    // The caller skips what was in the buffer before. The three leading bytes are neither sealed
    // nor authenticated, so only the 21 bytes after them form the record.
    EXPECT_EQ(opener.open(std::span(out).subspan(3), sealedHeader(11, 5)), pattern(5));
}

TEST(RecordCipherTest, RecordsUseZeroPaddedLittleEndianSequenceNonces) {
    // The same bytes straight from AES-256-GCM with the nonces written out: record 0 has twelve zero
    // bytes, record 1 has 00 00 00 00 01 00 00 00 00 00 00 00.
    const Bytes header = sealedHeader(6, 9);
    const Bytes payload = pattern(9);
    RecordCipher sealer(keyA);
    Bytes first;
    Bytes second;
    sealer.seal(payload, header, first);
    sealer.seal(payload, header, second);

    // Goes around RecordCipher to the primitive, with the header as additional authenticated data.
    // This fixes the nonce layout itself, which a sealer and opener sharing the same mistake would
    // not reveal.
    const auto gcm = systemCrypto().makeAesGcm(keyA);
    Bytes expectedFirst;
    Bytes expectedSecond;
    gcm->seal(test::hexArray<12>("000000000000000000000000"), header, payload, expectedFirst);
    gcm->seal(test::hexArray<12>("000000000100000000000000"), header, payload, expectedSecond);
    EXPECT_EQ(first, expectedFirst);
    EXPECT_EQ(second, expectedSecond);
    // Payload, header and key are equal, so only the nonce makes the two records differ.
    EXPECT_NE(first, second);
}

TEST(RecordCipherTest, NextNonceCountsFromZero) {
    // Taking a nonce directly moves the same count that seal and open use, so a nonce handed out
    // here will not be used again by a later record.
    RecordCipher cipher(keyA);
    EXPECT_EQ(cipher.nextNonce(), test::hexArray<12>("000000000000000000000000"));
    EXPECT_EQ(cipher.nextNonce(), test::hexArray<12>("000000000100000000000000"));
    EXPECT_EQ(cipher.sequence(), 2u);
}

TEST(NonceSequenceTest, WritesTheNumberLittleEndianAfterFourZeroBytes) {
    const struct {
        std::uint64_t number;
        const char* nonce;
    } cases[] = {
        {0, "000000000000000000000000"},
        {1, "000000000100000000000000"},
        {256, "000000000001000000000000"},
        {0x0102030405060708, "000000000807060504030201"},
        {0xFFFFFFFFFFFFFFFE, "00000000feffffffffffffff"},
    };
    for (const auto& c : cases) {
        NonceSequence sequence(c.number);
        EXPECT_EQ(test::toHex(sequence.take()), c.nonce) << c.number;
        EXPECT_EQ(sequence.next(), c.number + 1);
    }
}

TEST(NonceSequenceTest, EndsInsteadOfWrapping) {
    // One nonce is left. After it is taken the sequence stands at the maximum and refuses each
    // further call without moving. Wrapping to zero would reuse a nonce under the same key, which
    // destroys GCM's protection.
    NonceSequence sequence(std::numeric_limits<std::uint64_t>::max() - 1);
    sequence.take();
    EXPECT_EQ(errorOf([&] { sequence.take(); }), "nonce sequence exhausted");
    EXPECT_EQ(errorOf([&] { sequence.take(); }), "nonce sequence exhausted");
    EXPECT_EQ(sequence.next(), std::numeric_limits<std::uint64_t>::max());
}

TEST(RecordCipherTest, AlteredOrMisdirectedRecordsAreRefused) {
    const Bytes header = sealedHeader(4, 32);
    struct Case {
        const char* name;
        std::function<void(Bytes& record, Bytes& openHeader)> alter;
        SymmetricKey openKey;
    };
    // The record is 48 bytes long, 32 of ciphertext and 16 of tag. Cutting one byte leaves 47,
    // still enough for a tag, so that row fails authentication and does not count as short. The
    // header rows leave the record alone and show that the header is authenticated too.
    const Case cases[] = {
        {"ciphertext byte", [](Bytes& record, Bytes&) { record[5] ^= 0x01; }, keyA},
        {"tag byte", [](Bytes& record, Bytes&) { record.back() ^= 0x80; }, keyA},
        {"record cut short", [](Bytes& record, Bytes&) { record.pop_back(); }, keyA},
        {"header type", [](Bytes&, Bytes& openHeader) { openHeader[0] = 5; }, keyA},
        {"header length", [](Bytes&, Bytes& openHeader) { openHeader[4] ^= 0x01; }, keyA},
        {"other direction's key", [](Bytes&, Bytes&) {}, keyB},
    };
    for (const Case& c : cases) {
        RecordCipher sealer(keyA);
        Bytes first;
        Bytes second;
        sealer.seal(pattern(32), header, first);
        sealer.seal(pattern(32), header, second);
        Bytes openHeader = header;
        c.alter(first, openHeader);
        RecordCipher opener(c.openKey);
        EXPECT_EQ(errorOf([&] { opener.open(first, openHeader); }), "authentication failure") << c.name;
        // The failed record still took its nonce, as it did on the sending side.
        EXPECT_EQ(opener.sequence(), 1u) << c.name;
        // Because the failure used up nonce 0, the opener is ready for the second record, sealed
        // under nonce 1. The row with keyB is left out, as nothing sealed with keyA opens there.
        if (c.openKey == keyA) {
            EXPECT_EQ(opener.open(second, header), pattern(32)) << c.name;
        }
    }
}

TEST(RecordCipherTest, RecordsOutOfOrderAreRefused) {
    const Bytes header = sealedHeader(4, 3);
    RecordCipher sealer(keyA);
    Bytes first;
    Bytes second;
    sealer.seal(pattern(3), header, first);
    sealer.seal(pattern(3), header, second);
    RecordCipher opener(keyA);
    // The record sealed under nonce 1 is tried with nonce 0 and fails. That attempt moves the
    // opener on to nonce 1, so the first record now fails as well: the opener does not search for
    // a matching position.
    EXPECT_EQ(errorOf([&] { opener.open(second, header); }), "authentication failure");
    EXPECT_EQ(errorOf([&] { opener.open(first, header); }), "authentication failure");
}

TEST(RecordCipherTest, ShortRecordTakesNoNonce) {
    RecordCipher sealer(keyA);
    Bytes empty;
    sealer.seal({}, sealedHeader(11, 0), empty);
    ASSERT_EQ(empty.size(), 16u);

    RecordCipher opener(keyA);
    const Bytes fifteen(empty.begin(), empty.end() - 1);
    // Fewer than 16 bytes cannot hold a tag and are refused before a nonce is taken. The count
    // stays at 0, which is why the complete record still opens afterwards, unlike after a failed
    // authentication.
    EXPECT_EQ(errorOf([&] { opener.open(fifteen, sealedHeader(11, 0)); }), "short sealed record");
    EXPECT_EQ(errorOf([&] { opener.open({}, sealedHeader(11, 0)); }), "short sealed record");
    EXPECT_EQ(opener.sequence(), 0u);
    EXPECT_TRUE(opener.open(empty, sealedHeader(11, 0)).empty());
    EXPECT_EQ(opener.sequence(), 1u);
}

} // namespace
} // namespace kestrova
