/*
 * Checks each message's payload against fixed bytes, its limits and its tolerance for newer peers.
 * Most payloads are built with ByteWriter helpers and not with the message types, so values that a
 * well-behaved sender would not produce can be tried as well. The decoders share a pattern: a
 * payload that is too short or out of bounds raises an error, some unknown values fall back to a
 * default, and bytes after the known fields are skipped.
 */
#include "core/messages/AudioFormat.h"
#include "core/messages/AudioVolume.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/ColourProfileMessage.h"
#include "core/messages/CursorImage.h"
#include "core/messages/CursorState.h"
#include "core/messages/Goodbye.h"
#include "core/messages/Hello.h"
#include "core/messages/MessageHeader.h"
#include "core/messages/PairingResult.h"
#include "core/messages/ProtocolError.h"
#include "core/messages/StreamConfig.h"
#include "core/messages/ViewerStats.h"
#include "tests/support/Bytes.h"
#include "tests/support/ErrorText.h"

#include <cmath>
#include <functional>
#include <limits>
#include <span>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::bytes;
using test::Bytes;
using test::concat;

Hello sampleHello() {
    return Hello{1, 5120, 2880, 2, 597, 336, "iMac", ViewerFeatures(std::uint8_t{0x7F}), 12};
}

// Writes the fields one by one, so a test can choose sizes and versions that decoding will refuse.
// It stops after the name, leaving out the features and build that may follow.
Bytes helloPayload(std::uint16_t version, std::uint32_t width, std::uint32_t height, std::uint8_t scale,
                   float widthMM, float heightMM) {
    ByteWriter writer;
    writer.u16(version);
    writer.u32(width);
    writer.u32(height);
    writer.u8(scale);
    writer.f32(widthMM);
    writer.f32(heightMM);
    writer.string("iMac");
    return writer.data;
}

// Makes zero bytes with the ICC signature "acsp" at offset 36, where the format puts it. With
// signed_ left true, size must be at least 40 or these writes go past the end.
Bytes profile(std::size_t size, bool signed_ = true) {
    Bytes icc(size, 0);
    if (signed_) {
        icc[36] = 'a';
        icc[37] = 'c';
        icc[38] = 's';
        icc[39] = 'p';
    }
    return icc;
}

Bytes u32s(std::initializer_list<std::uint32_t> values) {
    ByteWriter writer;
    for (std::uint32_t v : values) {
        writer.u32(v);
    }
    return writer.data;
}

TEST(Hello, GoldenBytes) {
    // The payload has 29 bytes, 0x1D in the header: 19 of fixed fields, 5 for the counted name, 1
    // of features and 4 of build. The width 5120 is hex 1400, so it appears as 00 14 00 00.
    const Bytes payload = sampleHello().encoded();
    EXPECT_EQ(payload,
              bytes({0x01, 0x00, 0x00, 0x14, 0x00, 0x00, 0x40, 0x0B, 0x00, 0x00, 0x02, 0x00, 0x40, 0x15, 0x44,
                     0x00, 0x00, 0xA8, 0x43, 0x04, 0x69, 0x4D, 0x61, 0x63, 0x7F, 0x0C, 0x00, 0x00, 0x00}));
    const Bytes message = makeMessage(MessageType::hello, payload);
    EXPECT_EQ(Bytes(message.begin(), message.begin() + 8), bytes({0x01, 0, 0, 0, 0x1D, 0, 0, 0}));
    EXPECT_EQ(Hello::decode(payload), sampleHello());
}

TEST(Hello, OptionalTrailingFields) {
    const Bytes bare = helloPayload(1, 5120, 2880, 2, 597, 336);
    ASSERT_EQ(bare.size(), 19U + 1 + 4);
    // A payload that ends right after the name is complete; features and build then read as empty
    // and 0.
    const Hello oldest = Hello::decode(bare);
    EXPECT_TRUE(oldest.features.isEmpty());
    EXPECT_EQ(oldest.viewerBuild, 0U);
    EXPECT_EQ(oldest.name, "iMac");

    // Features may come without a build. Once a build has begun, though, it needs its four bytes,
    // as the error table below shows.
    const Hello withFeatures = Hello::decode(concat(bare, bytes({0x0B})));
    EXPECT_EQ(withFeatures.features.rawValue, 0x0B);
    EXPECT_EQ(withFeatures.viewerBuild, 0U);

    // Trailing bytes after the build are a newer viewer's business.
    const Hello newer = Hello::decode(concat(bare, bytes({0x01, 7, 0, 0, 0, 0xEE, 0xEE})));
    EXPECT_EQ(newer.viewerBuild, 7U);
}

TEST(Hello, PanelSizeIsKeptOnlyWhenBothSidesArePlausible) {
    struct Case {
        float widthMM, heightMM, expectWidth, expectHeight;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // An implausible size is dropped and does not refuse the viewer. One bad side clears both, as
    // 10 by 336 gives 0 by 0, so code using the size never meets half of it. The row with 50 and
    // 3000 shows that each side is judged alone, without regard to the shape.
    const Case cases[] = {
        {597, 336, 597, 336}, {50, 3000, 50, 3000}, {10, 336, 0, 0},
        {597, 3000.5F, 0, 0}, {nan, 336, 0, 0},     {597, std::numeric_limits<float>::infinity(), 0, 0},
    };
    for (const Case& c : cases) {
        const Hello hello = Hello::decode(helloPayload(1, 5120, 2880, 2, c.widthMM, c.heightMM));
        EXPECT_EQ(hello.widthMM, c.expectWidth) << c.widthMM << "x" << c.heightMM;
        EXPECT_EQ(hello.heightMM, c.expectHeight) << c.widthMM << "x" << c.heightMM;
    }
}

TEST(Hello, ScreenBoundsAreInclusive) {
    // The panel size of zero does not matter here; only the pixel size and the scale can cause a
    // refusal.
    EXPECT_NO_THROW(Hello::decode(helloPayload(1, 320, 240, 1, 0, 0)));
    EXPECT_NO_THROW(Hello::decode(helloPayload(1, 16384, 16384, 2, 0, 0)));
}

TEST(StreamConfig, ColourByteOnlyForNative) {
    const StreamConfig p3{1920, 1080, 0xA1B2C3D4, StreamColour::displayP3};
    // displayP3 is sent as no byte at all, leaving the 12-byte form. That is why decoding takes a
    // missing byte to mean displayP3.
    EXPECT_EQ(p3.encoded(), u32s({1920, 1080, 0xA1B2C3D4}));
    const StreamConfig native{1920, 1080, 5, StreamColour::native};
    EXPECT_EQ(native.encoded(), concat(u32s({1920, 1080, 5}), bytes({1})));
    EXPECT_EQ(StreamConfig::decode(native.encoded()), native);
    EXPECT_EQ(StreamConfig::decode(p3.encoded()), p3);
    // An unknown colour byte also reads as displayP3 and not as an error.
    EXPECT_EQ(StreamConfig::decode(concat(u32s({1920, 1080, 5}), bytes({2}))).colour,
              StreamColour::displayP3);
}

TEST(StreamConfig, TileGrid) {
    const StreamConfig config{1920, 1080, 1, StreamColour::displayP3};
    // Tiles are 64 pixels wide and high, and a partial tile counts as a whole one: 1080 / 64 is
    // 16.875, so 17 rows, and 30 times 17 makes 510. A height of 65 already needs a second row.
    EXPECT_EQ(config.tilesX(), 30);
    EXPECT_EQ(config.tilesY(), 17);
    EXPECT_EQ(config.tileCount(), 510);
    EXPECT_EQ((StreamConfig{64, 65, 1, StreamColour::displayP3}).tileCount(), 2);
    EXPECT_EQ(streamColourFromByte(1), StreamColour::native);
    // This function reports an unknown byte as no value; the fallback to displayP3 is visible only
    // in StreamConfig::decode.
    EXPECT_FALSE(streamColourFromByte(2).has_value());
}

TEST(Catalogue, EveryDecoderErrorAtItsBoundary) {
    struct Case {
        const char* name;
        std::function<void()> decode;
        const char* error;
    };
    const Bytes helloPrefix = helloPayload(1, 5120, 2880, 2, 597, 336);
    // Each row sits at or close to a limit and names the exact text expected, so a refusal for the
    // wrong reason fails as well. The order of checks inside a decoder shows where an input is
    // wrong in two ways.
    const Case cases[] = {
        {"hello empty", [] { Hello::decode({}); }, "truncated message"},
        {"hello version 2 without the rest",
         [] {
             // Only the version is present, yet the error names the protocol and not the length. A
             // newer version may lay out the rest differently, so it must be judged before
             // anything else is read.
             Hello::decode(bytes({2, 0}));
         },
         "viewer speaks protocol 2, host speaks 1"},
        {"hello version 0",
         [] {
             Hello::decode(bytes({0, 0}));
         },
         "viewer speaks protocol 0, host speaks 1"},
        {"hello cut inside name", [&] { Hello::decode(Bytes(helloPrefix.begin(), helloPrefix.end() - 1)); },
         "truncated message"},
        {"hello features then 2 bytes",
         [&] {
             // The first byte is taken as features, leaving two for a build that needs four.
             Hello::decode(concat(helloPrefix, bytes({1, 2, 3})));
         },
         "truncated message"},
        {"hello width 319", [] { Hello::decode(helloPayload(1, 319, 2880, 2, 0, 0)); },
         "unsupported screen 319x2880@2x"},
        {"hello height 239", [] { Hello::decode(helloPayload(1, 320, 239, 1, 0, 0)); },
         "unsupported screen 320x239@1x"},
        {"hello width 16385", [] { Hello::decode(helloPayload(1, 16385, 2880, 1, 0, 0)); },
         "unsupported screen 16385x2880@1x"},
        {"hello scale 3", [] { Hello::decode(helloPayload(1, 100, 100, 3, 0, 0)); },
         "unsupported screen 100x100@3x"},
        {"hello scale 0", [] { Hello::decode(helloPayload(1, 1920, 1080, 0, 0, 0)); },
         "unsupported screen 1920x1080@0x"},
        {"config 11 bytes", [] { StreamConfig::decode(Bytes(11, 1)); }, "truncated message"},
        {"config width 20000",
         [] {
             // Width and height are refused together in one message, which also gives the value
             // that was acceptable.
             StreamConfig::decode(u32s({20000, 1080, 1}));
         },
         "unsupported stream size 20000x1080"},
        {"config width 0",
         [] {
             StreamConfig::decode(u32s({0, 1080, 1}));
         },
         "unsupported stream size 0x1080"},
        {"config height 16385",
         [] {
             StreamConfig::decode(u32s({64, 16385, 1}));
         },
         "unsupported stream size 64x16385"},
        {"profile 127", [] { ColourProfileMessage::decode(profile(127)); }, "bad colour profile size 127"},
        {"profile 4194305", [] { ColourProfileMessage::decode(profile(4194305)); },
         "bad colour profile size 4194305"},
        {"profile unsigned", [] { ColourProfileMessage::decode(profile(128, false)); }, "not an ICC profile"},
        {"cursor state 8 bytes", [] { CursorState::decode(Bytes(8, 0)); }, "truncated message"},
        {"cursor image 513 wide",
         [] {
             // Only width and height are supplied. The size must be refused before the remaining
             // fields are read, or this would be reported as truncated; it also keeps an oversized
             // image from being used to work out a pixel count.
             CursorImage::decode(u32s({513, 1}));
         },
         "bad cursor size"},
        {"cursor image 0 high",
         [] {
             CursorImage::decode(u32s({1, 0}));
         },
         "bad cursor size"},
        {"cursor image one byte short",
         [] {
             // An image of 2 by 2 needs 16 bytes at four per pixel, and 15 are given.
             CursorImage::decode(concat(u32s({2, 2, 0, 0}), Bytes(15, 0)));
         },
         "truncated message"},
        {"audio 48000 Hz 9 channels", [] { AudioFormat::decode(concat(u32s({48000}), bytes({9}))); },
         "unsupported audio format"},
        {"audio 7999 Hz", [] { AudioFormat::decode(concat(u32s({7999}), bytes({2}))); },
         "unsupported audio format"},
        {"audio 192001 Hz", [] { AudioFormat::decode(concat(u32s({192001}), bytes({2}))); },
         "unsupported audio format"},
        {"audio 4 bytes", [] { AudioFormat::decode(u32s({48000})); }, "truncated message"},
        {"volume 4 bytes", [] { AudioVolume::decode(Bytes(4, 0)); }, "truncated message"},
        {"pairing result empty", [] { PairingResult::decode({}); }, "truncated message"},
        {"pairing result cut message",
         [] {
             // The count promises five characters and one follows.
             PairingResult::decode(bytes({1, 5, 'a'}));
         },
         "truncated message"},
        {"stats 19 bytes", [] { ViewerStats::decode(Bytes(19, 0)); }, "truncated message"},
        {"goodbye empty", [] { Goodbye::decode({}); }, "truncated message"},
    };
    // A decoder that accepts its input would leave no matching error text, so that fails here too.
    for (const Case& c : cases) {
        EXPECT_EQ(test::errorOf(c.decode), c.error) << c.name;
    }
}

TEST(ColourProfileMessage, AcceptsBothSizeBoundsAndReturnsTheBytes) {
    Bytes icc = profile(128);
    // A nonzero byte outside the signature shows that the content is handed back and not merely
    // checked.
    icc[0] = 0x42;
    EXPECT_EQ(ColourProfileMessage::decode(icc), icc);
    EXPECT_NO_THROW(ColourProfileMessage::decode(profile(ColourProfileMessage::maxSize)));
    const Bytes message = ColourProfileMessage::message(icc);
    EXPECT_EQ(Bytes(message.begin(), message.begin() + 8), bytes({20, 0, 0, 0, 128, 0, 0, 0}));
    EXPECT_EQ(Bytes(message.begin() + 8, message.end()), icc);
}

TEST(CursorState, MessageAndDecode) {
    const Bytes message = CursorState{10.5F, -3, true}.message();
    ASSERT_EQ(message.size(), 17U);
    EXPECT_EQ(Bytes(message.begin(), message.begin() + 8), bytes({6, 0, 0, 0, 9, 0, 0, 0}));
    // decode takes the payload alone, so the eight header bytes are skipped: 17 bytes in total, 9
    // for two floats and a flag.
    const std::span payload(message.begin() + 8, message.end());
    EXPECT_EQ(CursorState::decode(payload), (CursorState{10.5F, -3, true}));
    // Any nonzero byte counts as visible, as the 7 here shows.
    EXPECT_TRUE(CursorState::decode(bytes({0, 0, 0, 0, 0, 0, 0, 0, 7})).visible);
    EXPECT_FALSE(CursorState::decode(bytes({0, 0, 0, 0, 0, 0, 0, 0, 0})).visible);
}

TEST(CursorImage, MessageAndDecodeAtTheLargestSize) {
    // 512 by 512 at four bytes each is 1048576, and four fields of four bytes come before the
    // pixels. The value 600 lies beyond the image's size and is still kept as it is.
    CursorImage image{512, 512, 3.5F, 600, Bytes(512 * 512 * 4, 0x7F)};
    const Bytes message = image.message();
    ASSERT_EQ(message.size(), 24U + 1048576U);
    EXPECT_EQ(parseHeader(message).length, 16U + 1048576U);
    EXPECT_EQ(CursorImage::decode(std::span(message).subspan(8)), image);
}

using CursorImageDeathTest = ::testing::Test;

TEST(CursorImageDeathTest, PixelsThatDoNotMatchTheSizeStopTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Here the mismatch is in the sender's own data, so message() ends the program, whereas a
    // short payload from a peer raises an error.
    const CursorImage image{2, 2, 0, 0, Bytes(15, 0)};
    EXPECT_DEATH(image.message(), "cursor image");
}

TEST(AudioFormat, SilenceAndPlayableBounds) {
    EXPECT_EQ(AudioFormat::decode(concat(u32s({0}), bytes({0}))), (AudioFormat{0, 0}));
    // With zero channels the rate is not checked, so 123 passes although the lowest playable rate
    // is 8000.
    EXPECT_EQ(AudioFormat::decode(concat(u32s({123}), bytes({0}))), (AudioFormat{123, 0}));
    EXPECT_EQ(AudioFormat::decode(concat(u32s({8000}), bytes({1}))), (AudioFormat{8000, 1}));
    EXPECT_EQ(AudioFormat::decode(concat(u32s({192000}), bytes({8}))), (AudioFormat{192000, 8}));
    const Bytes message = AudioFormat{48000, 2}.message();
    EXPECT_EQ(message, concat(bytes({8, 0, 0, 0, 5, 0, 0, 0}), concat(u32s({48000}), bytes({2}))));
}

TEST(AudioVolume, GainIsClampedAndNaNIsSilence) {
    struct Case {
        float gain;
        float expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Infinities go to the nearest end of the range from 0 to 1. NaN fails each ordered
    // comparison, so limiting by comparison alone does not settle it; it has to come out as 0.
    const Case cases[] = {{1.5F, 1}, {-0.2F, 0}, {std::nanf(""), 0}, {inf, 1}, {-inf, 0}, {0.25F, 0.25F}};
    for (const Case& c : cases) {
        ByteWriter writer;
        writer.f32(c.gain);
        writer.u8(1);
        const AudioVolume volume = AudioVolume::decode(writer.data);
        EXPECT_EQ(volume.gain, c.expected) << c.gain;
        EXPECT_TRUE(volume.muted);
    }
    const Bytes message = AudioVolume{0.5F, true}.message();
    EXPECT_EQ(message.size(), 13U);
    EXPECT_EQ(AudioVolume::decode(std::span(message).subspan(8)), (AudioVolume{0.5F, true}));
}

TEST(PairingResult, UnknownOutcomeIsDeclined) {
    const PairingResult accepted{PairingResult::Outcome::accepted, "Paired"};
    EXPECT_EQ(accepted.encoded(), concat(bytes({1, 6}), test::bytesOf("Paired")));
    EXPECT_EQ(PairingResult::decode(accepted.encoded()), accepted);
    EXPECT_EQ(PairingResult::decode(bytes({2, 0})).outcome, PairingResult::Outcome::busy);
    EXPECT_EQ(PairingResult::decode(bytes({0, 0})).outcome, PairingResult::Outcome::declined);
    // An unknown outcome must not be taken for consent, so it reads as declined.
    EXPECT_EQ(PairingResult::decode(bytes({7, 0})).outcome, PairingResult::Outcome::declined);
}

TEST(ViewerStats, CountsAreClampedIntoTheirFields) {
    // The counts are clamped before they are written: -5 becomes 0 and 2 to the power of 40
    // becomes 4294967295. Passed on as they are, they would hit ByteWriter's range check and end
    // the program.
    const ViewerStats stats{1.0F, -5, std::int64_t{1} << 40, 0.25F, 0.5F};
    const Bytes payload = stats.encoded();
    ASSERT_EQ(payload.size(), 20U);
    const ViewerStats read = ViewerStats::decode(payload);
    EXPECT_EQ(read.frames, 0);
    EXPECT_EQ(read.bytes, 4294967295);
    EXPECT_EQ(read.seconds, 1.0F);
    EXPECT_EQ(read.decryptSeconds, 0.25F);
    EXPECT_EQ(read.decodeSeconds, 0.5F);
    const ViewerStats exact{2.0F, 60, 123456789, 0, 0};
    EXPECT_EQ(ViewerStats::decode(exact.encoded()), exact);
}

TEST(Goodbye, ReasonsAndUnknownBytes) {
    using R = Goodbye::Reason;
    // The position in this array is the byte on the wire, so reordering the entries would change
    // what the test demands.
    const R reasons[] = {R::other, R::paused, R::sleeping, R::quitting, R::replaced};
    for (int byte = 0; byte <= 4; ++byte) {
        EXPECT_EQ(Goodbye::decode(bytes({byte})).reason, reasons[byte]);
    }
    // Unknown reasons read as other, so a goodbye from a newer peer is still understood as a
    // goodbye.
    EXPECT_EQ(Goodbye::decode(bytes({9})).reason, R::other);
    EXPECT_EQ(Goodbye{R::quitting}.message(), bytes({0x13, 0, 0, 0, 1, 0, 0, 0, 3}));
}

TEST(Catalogue, DecodersIgnoreTrailingBytes) {
    // Placed after each complete payload, these bytes stand for fields a later sender might add.
    // Where a field is optional, as the colour is, it must be present first, or the junk would be
    // read as its value.
    const Bytes junk = bytes({0xDE, 0xAD});
    EXPECT_EQ(StreamConfig::decode(concat(u32s({640, 480, 9}), concat(bytes({1}), junk))).colour,
              StreamColour::native);
    EXPECT_TRUE(CursorState::decode(concat(Bytes(8, 0), concat(bytes({1}), junk))).visible);
    // A 1 by 1 image takes exactly four bytes of pixels, so the extra two must not end up in rgba.
    EXPECT_EQ(CursorImage::decode(concat(u32s({1, 1, 0, 0}), concat(Bytes(4, 9), junk))).rgba, Bytes(4, 9));
    EXPECT_EQ(AudioFormat::decode(concat(u32s({44100}), concat(bytes({2}), junk))).channels, 2);
    EXPECT_FALSE(AudioVolume::decode(concat(Bytes(4, 0), concat(bytes({0}), junk))).muted);
    EXPECT_EQ(PairingResult::decode(concat(bytes({1, 1, 'x'}), junk)).message, "x");
    EXPECT_EQ(ViewerStats::decode(concat(Bytes(20, 0), junk)).frames, 0);
    EXPECT_EQ(Goodbye::decode(concat(bytes({2}), junk)).reason, Goodbye::Reason::sleeping);
}

} // namespace
} // namespace kestrova
