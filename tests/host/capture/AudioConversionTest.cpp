/*
 * Checks how blocks of float samples become 16-bit stereo audio messages. The helper block()
 * describes samples the way a capture delivers them, and frames() takes a finished message apart
 * again while checking its header. The first test fixes how a single sample is scaled; the channel
 * test then uses AudioConversion::sample itself as its measure, so a scaling mistake shows up in
 * the first test alone. The rest cover frame counts, planar buffers, missing data and the layout
 * text.
 */
#include "host/capture/AudioConversion.h"

#include "core/messages/MessageHeader.h"
#include "core/messages/MessageType.h"

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

constexpr std::size_t headerSize = 8;

// The buffer only points into samples, so the vector has to outlive it.
TapBuffer block(const std::vector<float>& samples, int channels) {
    return {channels, samples.size() * sizeof(float), samples.data()};
}

// Left and right of every frame of a complete audio message, after checking its header.
std::vector<std::pair<int, int>> frames(const std::vector<std::uint8_t>& message) {
    EXPECT_GE(message.size(), headerSize);
    const MessageHeader header = parseHeader(message);
    EXPECT_EQ(header.type, wireValue(MessageType::audio));
    // The header's length leaves the header itself out: 512 frames make a length of 2048 in a
    // message of 2056 bytes.
    EXPECT_EQ(header.length, message.size() - headerSize);
    EXPECT_EQ(header.length % 4, 0u);
    std::vector<std::pair<int, int>> out;
    for (std::size_t at = headerSize; at + 4 <= message.size(); at += 4) {
        // Low byte first, and the cast brings the sign back: bytes 01 C0 join to 49153, which as
        // 16 bits is -16383.
        const auto left = static_cast<std::int16_t>(message[at] | (message[at + 1] << 8));
        const auto right = static_cast<std::int16_t>(message[at + 2] | (message[at + 3] << 8));
        out.emplace_back(left, right);
    }
    return out;
}

TEST(AudioConversionTest, SamplesMapOntoSymmetricSixteenBits) {
    // Full scale is 32767 both ways, so -32768 does not occur, and larger values are clamped.
    // Fractions are cut towards zero: 0.5 gives 16383.5 and so 16383, and 0.99999 gives about
    // 32766.7 and so 32766.
    const struct {
        float value;
        int expected;
    } cases[] = {
        {1.0f, 32767},
        {2.5f, 32767},
        {std::numeric_limits<float>::infinity(), 32767},
        {-1.0f, -32767},
        {-3.0f, -32767},
        {-std::numeric_limits<float>::infinity(), -32767},
        {0.5f, 16383},
        {-0.5f, -16383},
        {-0.00001f, 0},
        {0.0f, 0},
        {0.99999f, 32766},
        {std::numeric_limits<float>::quiet_NaN(), 0}, // silence rather than a full-scale click
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AudioConversion::sample(c.value), c.expected) << "for " << c.value;
    }
}

TEST(AudioConversionTest, InterleavedBlocksGiveOneFramePerChannelGroup) {
    // A frame takes four bytes per channel and only whole frames count: with six channels, 4096 /
    // 24 leaves 170, and with two, 6 bytes are less than the 8 needed.
    const struct {
        int channels;
        std::size_t bytes;
        std::size_t frames;
    } cases[] = {
        {2, 4096, 512},  {6, 4096, 170},  // the remainder of a frame is dropped
        {1, 4096, 1024}, {0, 4096, 1024}, // no channel count counts as mono
        {2, 4, 0},                        // not a whole frame: nothing is sent
        {2, 6, 0},       {2, 12, 1},
    };
    for (const auto& c : cases) {
        const std::vector<float> samples(c.bytes / sizeof(float), 0.25f);
        TapBuffer buffer = block(samples, c.channels);
        // The vector can hold only whole floats, so the uneven size is set afterwards: for 6 bytes
        // there is one float, and block() would have said 4.
        buffer.byteSize = c.bytes;
        const std::vector<std::uint8_t> message = AudioConversion::audioMessage({&buffer, 1});
        if (c.frames == 0) {
            EXPECT_TRUE(message.empty()) << c.channels << " channels, " << c.bytes << " bytes";
            continue;
        }
        EXPECT_EQ(message.size(), headerSize + c.frames * 4)
            << c.channels << " channels, " << c.bytes << " bytes";
        // Capacity equal to size shows that the message did not grow step by step while it was
        // filled.
        EXPECT_EQ(message.capacity(), message.size()) << "made at its exact size";
        EXPECT_EQ(frames(message).size(), c.frames);
    }
}

TEST(AudioConversionTest, LeftAndRightComeFromTheFirstTwoChannels) {
    // Channel k of frame j holds (k + 1) / 10, minus j / 1000 so frames differ.
    const auto fill = [](int channels, int frameCount) {
        std::vector<float> samples;
        for (int j = 0; j < frameCount; ++j) {
            for (int k = 0; k < channels; ++k) {
                samples.push_back(static_cast<float>(k + 1) / 10 - static_cast<float>(j) / 1000);
            }
        }
        return samples;
    };
    const struct {
        int channels;
        bool secondChannelOnTheRight;
    } cases[] = {{2, true}, {6, true}, {1, false}, {0, false}};
    for (const auto& c : cases) {
        // A count of 0 is treated as mono, so the samples are made for one channel while the
        // buffer still says 0.
        const std::vector<float> samples = fill(std::max(c.channels, 1), 5);
        const TapBuffer buffer = block(samples, c.channels);
        const auto out = frames(AudioConversion::audioMessage({&buffer, 1}));
        ASSERT_EQ(out.size(), 5u) << c.channels;
        for (int j = 0; j < 5; ++j) {
            const float left = 0.1f - static_cast<float>(j) / 1000;
            // With a single channel the same sample goes to both sides. In frame 3 the left is
            // 0.097, and the right is 0.197 with two or more channels and 0.097 otherwise.
            const float right = (c.secondChannelOnTheRight ? 0.2f : 0.1f) - static_cast<float>(j) / 1000;
            EXPECT_EQ(out[j].first, AudioConversion::sample(left)) << c.channels << " channels, frame " << j;
            EXPECT_EQ(out[j].second, AudioConversion::sample(right))
                << c.channels << " channels, frame " << j;
        }
    }
}

TEST(AudioConversionTest, PlanarBlocksReadNoChannelPastItsEnd) {
    // Exactly sized heap blocks: reading past the shorter one is caught by the address sanitiser.
    auto left = std::make_unique<float[]>(16);
    auto right = std::make_unique<float[]>(4);
    for (int i = 0; i < 16; ++i) {
        left[i] = 0.5f;
    }
    for (int i = 0; i < 4; ++i) {
        right[i] = -0.5f;
    }
    // Here each channel has a buffer of its own. The shorter one sets the number of frames, so 16
    // and 4 samples give 4.
    const TapBuffer shortSecond[] = {{1, 16 * sizeof(float), left.get()},
                                     {1, 4 * sizeof(float), right.get()}};
    const auto out = frames(AudioConversion::audioMessage(shortSecond));
    ASSERT_EQ(out.size(), 4u);
    for (const auto& [l, r] : out) {
        EXPECT_EQ(l, 16383);
        EXPECT_EQ(r, -16383);
    }

    // The same lengths the other way round, so that the first buffer's size alone cannot decide
    // the count.
    const TapBuffer shortFirst[] = {{1, 4 * sizeof(float), right.get()}, {1, 16 * sizeof(float), left.get()}};
    EXPECT_EQ(frames(AudioConversion::audioMessage(shortFirst)).size(), 4u);

    // A channel without data is silence; further buffers are not read.
    const TapBuffer withoutData[] = {{1, 16 * sizeof(float), left.get()}, {1, 64, nullptr}, {1, 0, nullptr}};
    const auto silentRight = frames(AudioConversion::audioMessage(withoutData));
    ASSERT_EQ(silentRight.size(), 16u);
    EXPECT_EQ(silentRight[0], std::make_pair(16383, 0));
}

TEST(AudioConversionTest, ListsWithoutDataSendNothing) {
    // The size claims 4096 bytes, but without data behind it no message may be made.
    const TapBuffer noData{2, 4096, nullptr};
    EXPECT_TRUE(AudioConversion::audioMessage({}).empty());
    EXPECT_TRUE(AudioConversion::audioMessage({&noData, 1}).empty());
}

TEST(AudioConversionTest, LayoutNamesEveryBuffer) {
    // The data pointers can be null because the text is made from the channel counts and byte
    // sizes alone.
    const TapBuffer list[] = {{2, 1920, nullptr}, {1, 4, nullptr}};
    EXPECT_EQ(AudioConversion::layout(list), "2ch/1920B 1ch/4B");
    EXPECT_EQ(AudioConversion::layout({}), "");
}

} // namespace
} // namespace kestrova
