#include "core/messages/LZ4.h"

#include "tests/support/Bytes.h"

#include <random>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::Bytes;

constexpr std::size_t rawChunk = 131072;

Bytes randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 engine(seed);
    Bytes out(size);
    for (auto& byte : out) {
        byte = static_cast<std::uint8_t>(engine());
    }
    return out;
}

// Text-like content: repetitive but not constant, as BC7 blocks of a desktop tend to be.
Bytes patterned(std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>((i % 251) ^ ((i / 4096) * 17));
    }
    return out;
}

TEST(LZ4, RoundTripsCompressibleChunks) {
    for (const Bytes& raw : {Bytes(rawChunk, 0), patterned(rawChunk), patterned(4096)}) {
        Bytes packed(raw.size() - 1);
        const std::size_t size = LZ4::compress(raw.data(), raw.size(), packed.data(), packed.size());
        ASSERT_GT(size, 0U);
        ASSERT_LT(size, raw.size());
        Bytes decoded(raw.size());
        EXPECT_EQ(LZ4::decompress(packed.data(), size, decoded.data(), decoded.size()), raw.size());
        EXPECT_EQ(decoded, raw);
    }
}

TEST(LZ4, AllZeroChunkCompressesToAFewHundredBytes) {
    const Bytes zeros(rawChunk, 0);
    Bytes packed(rawChunk - 1);
    const std::size_t size = LZ4::compress(zeros.data(), zeros.size(), packed.data(), packed.size());
    EXPECT_GT(size, 0U);
    EXPECT_LT(size, 1024U);
}

TEST(LZ4, IncompressibleChunkDoesNotFitBelowItsRawSize) {
    const Bytes noise = randomBytes(rawChunk, 1);
    Bytes packed(rawChunk - 1);
    EXPECT_EQ(LZ4::compress(noise.data(), noise.size(), packed.data(), packed.size()), 0U);
}

TEST(LZ4, DecompressNeverWritesPastCapacity) {
    const Bytes raw = patterned(8192);
    Bytes packed(8191);
    const std::size_t size = LZ4::compress(raw.data(), raw.size(), packed.data(), packed.size());
    ASSERT_GT(size, 0U);
    // Room for only half: refused, and the guard bytes behind the capacity stay untouched.
    Bytes half(4096 + 64, 0xEE);
    EXPECT_EQ(LZ4::decompress(packed.data(), size, half.data(), 4096), 0U);
    for (std::size_t i = 4096; i < half.size(); ++i) {
        ASSERT_EQ(half[i], 0xEE) << i;
    }
}

TEST(LZ4, BlockThatDecodesShortIsReportedShort) {
    // A block holding 4096 bytes, offered where a chunk of 8192 is expected: the reader sees the
    // count fall short of the raw size and rejects the payload.
    const Bytes raw = patterned(4096);
    Bytes packed(4095);
    const std::size_t size = LZ4::compress(raw.data(), raw.size(), packed.data(), packed.size());
    ASSERT_GT(size, 0U);
    Bytes decoded(8192);
    EXPECT_EQ(LZ4::decompress(packed.data(), size, decoded.data(), decoded.size()), 4096U);
}

TEST(LZ4, GarbageIsNotABlock) {
    const Bytes garbage = test::bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x10});
    Bytes decoded(rawChunk);
    EXPECT_EQ(LZ4::decompress(garbage.data(), garbage.size(), decoded.data(), decoded.size()), 0U);
    EXPECT_EQ(LZ4::decompress(garbage.data(), 0, decoded.data(), decoded.size()), 0U);
}

} // namespace
} // namespace kestrova
