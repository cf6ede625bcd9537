/*
 * Checks the byte layer beneath the messages: ByteWriter appends little-endian fields to its data,
 * and ByteReader takes them off again in the same order. The two treat bad values differently. A
 * value too large for its field is a mistake in the calling program and ends it, whereas a payload
 * that is too short comes from a peer and raises an error that can be caught. The eight-byte
 * message header is built and parsed on top of these rules.
 */
#include "core/messages/ByteReader.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/MessageHeader.h"
#include "core/messages/ProtocolError.h"
#include "tests/support/Bytes.h"
#include "tests/support/ErrorText.h"

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::bytes;
using test::Bytes;
using test::concat;

TEST(ByteWriter, WritesLittleEndianFieldsAndFloatBitPatterns) {
    ByteWriter writer;
    writer.u8(0xAB);
    writer.u16(0x1234);
    writer.u32(0xDEADBEEFU);
    writer.f32(1.0F);
    writer.f32(-std::numeric_limits<float>::infinity());
    // Floats are written as their IEEE 754 bits: 1.0 is 3F800000 and negative infinity is
    // FF800000, each with its low byte first.
    EXPECT_EQ(writer.data, bytes({0xAB, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 0x00, 0x00, 0x80, 0x3F, 0x00,
                                  0x00, 0x80, 0xFF}));
}

TEST(ByteWriter, FloatNaNPassesThroughBitForBit) {
    const float nan = std::bit_cast<float>(0x7FC01234U);
    ByteWriter writer;
    writer.f32(nan);
    ByteReader reader(writer.data);
    // The bits are compared because NaN is not equal even to itself, so comparing floats would
    // fail on a perfect copy.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(reader.f32()), 0x7FC01234U);
}

TEST(ByteWriter, StringsAreCutAt255BytesEvenInsideACharacter) {
    struct Case {
        std::string text;
        std::size_t count;
        std::string readBack;
    };
    // U+FFFD in UTF-8 takes three bytes. The cut string therefore reads back as 257 bytes, 254
    // plus 3, although only 255 were written; a reader must not assume that the count bounds the
    // resulting text.
    const std::string replacement = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"", 0, ""},
        {"iMac", 4, "iMac"},
        {std::string(300, 'a'), 255, std::string(255, 'a')},
        {std::string(255, 'b'), 255, std::string(255, 'b')},
        // The two-byte "é" straddles byte 255: only its first byte is kept and reads back as U+FFFD.
        {std::string(254, 'c') + "\xC3\xA9", 255, std::string(254, 'c') + replacement},
    };
    for (const Case& c : cases) {
        ByteWriter writer;
        writer.string(c.text);
        // One count byte comes before the text, which is what limits a string to 255 bytes.
        ASSERT_EQ(writer.data.size(), c.count + 1) << c.text.size();
        EXPECT_EQ(writer.data[0], c.count);
        ByteReader reader(writer.data);
        EXPECT_EQ(reader.string(), c.readBack);
        EXPECT_TRUE(reader.isAtEnd());
    }
}

TEST(ByteWriter, HeaderIsTypeZeroFlagsZeroReservedAndLength) {
    ByteWriter writer;
    writer.header(MessageType::frame, 8216);
    // The length 8216 is hex 2018, so it goes out as 18 20 00 00.
    EXPECT_EQ(writer.data, bytes({0x04, 0, 0, 0, 0x18, 0x20, 0, 0}));
}

using ByteWriterDeathTest = ::testing::Test;

TEST(ByteWriterDeathTest, ValuesOutsideTheirFieldStopTheProgram) {
    // In this style the child process starts the test program afresh and does not merely fork,
    // which avoids trouble with threads that are already running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The argument must reach the check in a type wider than the field. Narrowed to eight bits
    // first, 256 would arrive as 0 and pass unnoticed.
    EXPECT_DEATH(ByteWriter().u8(256), "out of range for u8");
    EXPECT_DEATH(ByteWriter().u8(-1), "out of range for u8");
    EXPECT_DEATH(ByteWriter().u16(65536), "out of range for u16");
    EXPECT_DEATH(ByteWriter().u32(std::int64_t{4294967296}), "out of range for u32");
    EXPECT_DEATH(ByteWriter().u32(-1), "out of range for u32");
    EXPECT_DEATH(ByteWriter().header(MessageType::ping, std::int64_t{1} << 32), "out of range for u32");
}

TEST(ByteWriter, FieldBoundsThemselvesAreAccepted) {
    ByteWriter writer;
    writer.u8(255);
    writer.u16(65535);
    writer.u32(std::int64_t{4294967295});
    writer.u32(0);
    // One, two, four and four bytes; the limits themselves are valid values.
    EXPECT_EQ(writer.data.size(), 11U);
}

TEST(ByteReader, ReadsWhatTheWriterWrote) {
    ByteWriter writer;
    writer.u8(7);
    writer.u16(65535);
    writer.u32(std::uint32_t{4000000000U});
    writer.f32(-2.5F);
    writer.string("Kestrova");
    writer.bytes(bytes({1, 2, 3}));
    ByteReader reader(writer.data);
    // Nothing in the data tells the field types, so the reads must repeat the order of the writes
    // exactly.
    EXPECT_EQ(reader.u8(), 7);
    EXPECT_EQ(reader.u16(), 65535);
    EXPECT_EQ(reader.u32(), 4000000000U);
    EXPECT_EQ(reader.f32(), -2.5F);
    EXPECT_EQ(reader.string(), "Kestrova");
    EXPECT_EQ(reader.data(3), bytes({1, 2, 3}));
    EXPECT_TRUE(reader.isAtEnd());
    // Asking for no bytes succeeds even at the end and is not a truncated read.
    EXPECT_EQ(reader.data(0), Bytes{});
}

TEST(ByteReader, EveryShortReadIsATruncatedMessage) {
    struct Case {
        const char* name;
        Bytes payload;
        std::function<void(ByteReader&)> read;
    };
    // The negative count must be refused as such: converted to an unsigned size it would become
    // enormous. In the last row the count promises ten bytes and nine follow.
    const Case cases[] = {
        {"u8 of nothing", {}, [](ByteReader& r) { r.u8(); }},
        {"u16 of 1 byte", bytes({1}), [](ByteReader& r) { r.u16(); }},
        {"u32 of 3 bytes", bytes({1, 2, 3}), [](ByteReader& r) { r.u32(); }},
        {"f32 of 2 bytes", bytes({1, 2}), [](ByteReader& r) { r.f32(); }},
        {"data past the end", bytes({1, 2}), [](ByteReader& r) { r.data(3); }},
        {"negative data count", bytes({1, 2}), [](ByteReader& r) { r.data(-1); }},
        {"string count only", bytes({10}), [](ByteReader& r) { r.string(); }},
        {"string 9 of 10 bytes", concat(bytes({10}), Bytes(9, 'x')), [](ByteReader& r) { r.string(); }},
    };
    for (const Case& c : cases) {
        ByteReader reader(c.payload);
        EXPECT_EQ(test::errorOf([&] { c.read(reader); }), "truncated message") << c.name;
    }
}

TEST(ByteReader, KeepsItsOwnCopyOfThePayload) {
    Bytes payload = bytes({1, 0, 0, 0});
    ByteReader reader(payload);
    // A reader that only viewed the caller's buffer would now return 9.
    payload[0] = 9;
    EXPECT_EQ(reader.u32(), 1U);
}

TEST(MessageHeader, PingAndGoodbyeHeaders) {
    EXPECT_EQ(makeMessage(MessageType::ping, {}), bytes({0x0B, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(makeMessage(MessageType::goodbye, bytes({3})), bytes({0x13, 0, 0, 0, 1, 0, 0, 0, 3}));
}

TEST(MessageHeader, ParseReturnsRawFieldsAndIgnoresReservedAndTrailingBytes) {
    // Type and flags come back as plain numbers, so a type unknown to this program can still be
    // seen and handled by the caller. The reserved bytes 12 34 and the trailing 99 have no effect.
    const MessageHeader header = parseHeader(bytes({0xFF, 0xFE, 0x12, 0x34, 0x04, 0x03, 0x02, 0x01, 0x99}));
    EXPECT_EQ(header.type, 0xFF);
    EXPECT_EQ(header.flags, 0xFE);
    EXPECT_EQ(header.length, 0x01020304U);
    // The largest length is passed on unchanged; parseHeader sets no limit of its own.
    EXPECT_EQ(parseHeader(bytes({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})).length, 4294967295U);
}

TEST(MessageHeader, ReadU32IsUnaligned) {
    const Bytes raw = bytes({0, 0x78, 0x56, 0x34, 0x12});
    // Offset 1 is generally not a multiple of four, so the value has to be put together without
    // relying on alignment.
    EXPECT_EQ(readU32(raw.data(), 1), 0x12345678U);
}

TEST(ProtocolError, TextIsExactlyItsDescription) {
    const ProtocolError error("bad cursor size");
    EXPECT_STREQ(error.what(), "bad cursor size");
    EXPECT_EQ(error.description(), "bad cursor size");
}

} // namespace
} // namespace kestrova
