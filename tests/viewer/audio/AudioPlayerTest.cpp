/*
 * Plays both neighbours of the player by hand: the tests enqueue blocks of 16-bit samples as the
 * session would and call render as the sound output's callback would. FakeSoundOutput records
 * starts and stops, and AudioPlayerProbe shows the ring and the positions behind the results. A
 * test first configures a format, then buffers at least the target of 40 ms, and the next callback
 * starts playing. Most inputs are constant, so that what changes in the output comes from the
 * gain, a dropout or waiting.
 */
#include "viewer/audio/AudioPlayer.h"

#include "tests/fakes/FakeSoundOutput.h"
#include "tests/support/LogCapture.h"
#include "tests/viewer/audio/AudioPlayerProbe.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::AudioPlayerProbe;
using test::FakeSoundOutput;

// 48 frames make a millisecond here, so the target of 40 ms is 1920 frames.
constexpr AudioFormat stereo48k{48000, 2};

// `count` frames of 16-bit little-endian stereo, each side from its own function of the frame index.
template <typename Left, typename Right>
std::vector<std::uint8_t> block(std::int64_t count, Left left, Right right) {
    // The cast to 16 bits wraps negative values into two's complement: -16384 becomes 0xc000 and
    // goes out as 0x00, 0xc0. A frame takes 4 bytes, left before right.
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(count) * 4);
    for (std::int64_t i = 0; i < count; ++i) {
        for (const auto value : {static_cast<std::uint16_t>(left(i)), static_cast<std::uint16_t>(right(i))}) {
            bytes.push_back(static_cast<std::uint8_t>(value & 0xff));
            bytes.push_back(static_cast<std::uint8_t>(value >> 8));
        }
    }
    return bytes;
}

// The default levels come out as +0.5 and -0.5 at full gain. Being constant, they read the same
// wherever a fractional read position falls.
std::vector<std::uint8_t> steady(std::int64_t count, std::int16_t left = 16384, std::int16_t right = -16384) {
    return block(
        count, [left](std::int64_t) { return left; }, [right](std::int64_t) { return right; });
}

std::vector<float> render(AudioPlayer& player, std::size_t frames) {
    // 99 is no level the player would produce, so a frame that render leaves unwritten fails a
    // check for silence.
    std::vector<float> out(frames * 2, 99.0F);
    float unused[2] = {99.0F, 99.0F}; // a callback for no frames still comes with memory
    // An empty vector may hand out a null pointer, which the player takes as a callback to ignore.
    // Callbacks for no frames must still start playback and smooth the fill, hence the spare
    // memory.
    player.render(frames, frames == 0 ? unused : out.data());
    return out;
}

// Compares exactly with zero, from the given frame to the end on both sides; a range of no frames
// counts as silent.
bool silent(const std::vector<float>& out, std::size_t fromFrame = 0) {
    return std::all_of(out.begin() + static_cast<std::ptrdiff_t>(fromFrame * 2), out.end(),
                       [](float sample) { return sample == 0.0F; });
}

struct Rig {
    // Owned by the player, so usable only while the player lives.
    FakeSoundOutput* output;
    std::unique_ptr<AudioPlayer> player;
};

Rig makePlayer() {
    auto output = std::make_unique<FakeSoundOutput>();
    // The pointer must be taken before the move below empties the unique_ptr.
    Rig rig{output.get(), nullptr};
    rig.player = std::make_unique<AudioPlayer>(std::move(output));
    return rig;
}

TEST(AudioPlayer, ConfiguringSizesTheRingForTwoSecondsAndTargets40Milliseconds) {
    test::LogCapture log;
    auto [output, player] = makePlayer();
    EXPECT_FALSE(player->status().has_value());

    player->configure(stereo48k);

    const AudioPlayerProbe probe(*player);
    // Capacity counts frames, the ring counts floats: 2 s at 48000 Hz are 96000 frames, or 192000
    // floats.
    EXPECT_EQ(probe.capacity(), 96000);
    EXPECT_EQ(probe.ring().size(), 96000U * 2);
    EXPECT_EQ(probe.targetFrames(), 1920);
    EXPECT_EQ(output->startedRates, std::vector<int>{48000});
    EXPECT_TRUE(output->running);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Audio: playing 48000 Hz from the host"});
    ASSERT_TRUE(player->status().has_value());
    EXPECT_EQ(player->status()->bufferedMilliseconds, 0);
    EXPECT_EQ(player->status()->underruns, 0);
}

TEST(AudioPlayer, PlayingBeginsAtTheFirstCallbackWithTheTargetBuffered) {
    auto [output, player] = makePlayer();
    player->configure(stereo48k);
    const AudioPlayerProbe probe(*player);

    // One frame short of the target of 1920, so that the single frame added later is what tips it.
    player->enqueue(steady(1919));
    EXPECT_TRUE(silent(render(*player, 64)));
    EXPECT_FALSE(probe.playing());
    EXPECT_EQ(probe.readFrame(), 0); // waiting consumes nothing

    player->enqueue(steady(1));
    EXPECT_EQ(player->status()->bufferedMilliseconds, 40.0);
    EXPECT_FALSE(probe.playing()); // only a callback starts it

    const auto out = render(*player, 64);
    EXPECT_TRUE(probe.playing());
    EXPECT_GT(out[126], 0.0F); // fading in from 0 towards +0.5
    EXPECT_LT(out[127], 0.0F);
    EXPECT_EQ(player->status()->underruns, 0);
}

TEST(AudioPlayer, TheOutputPullsThroughRender) {
    auto [output, player] = makePlayer();
    player->configure(stereo48k);
    // 100 ms, well past the target, so the first pull already plays.
    player->enqueue(steady(4800));
    ASSERT_TRUE(output->pull);

    std::vector<float> out(256 * 2, 99.0F);
    output->pull(256, out.data());
    // The right sample of the last of 256 frames: neither silence nor the filler, so the buffer
    // was filled to its end.
    EXPECT_NE(out[511], 0.0F);
    EXPECT_NE(out[511], 99.0F);
    // The tolerance of 0.01 ms is just under half a frame; the playback rate may move the read
    // position slightly off a whole 256.
    EXPECT_NEAR(player->status()->bufferedMilliseconds, (4800 - 256) / 48.0, 0.01);

    player->stop();
    EXPECT_FALSE(output->running);
    EXPECT_EQ(output->stops, 1);
    EXPECT_FALSE(player->status().has_value());
    player->enqueue(steady(100)); // dropped while idle
    EXPECT_FALSE(player->status().has_value());
    EXPECT_TRUE(silent(render(*player, 16)));
}

TEST(AudioPlayer, SamplesBecomeFloatsOfFullScale) {
    auto [output, player] = makePlayer();
    player->configure(stereo48k);
    // Samples are divided by 32768, so -32768 gives exactly -1 while 32767 stays just below 1. No
    // render is needed, as enqueue already converts into the ring.
    player->enqueue(block(
        3,
        [](std::int64_t i) {
            return std::array<std::int16_t, 3>{32767, -32768, 0}[static_cast<std::size_t>(i)];
        },
        [](std::int64_t i) {
            return std::array<std::int16_t, 3>{-1, 16384, 1}[static_cast<std::size_t>(i)];
        }));

    const auto ring = AudioPlayerProbe(*player).ring();
    EXPECT_EQ(ring[0], 32767.0F / 32768.0F);
    EXPECT_EQ(ring[1], -1.0F / 32768.0F);
    EXPECT_EQ(ring[2], -1.0F);
    EXPECT_EQ(ring[3], 0.5F);
    EXPECT_EQ(ring[4], 0.0F);
    EXPECT_EQ(ring[5], 1.0F / 32768.0F);
}

TEST(AudioPlayer, ABlockOfSixBytesEnqueuesOneFrame) {
    auto [output, player] = makePlayer();
    player->configure(stereo48k);
    // One whole frame, 0x4000 and 0xc000 in little-endian order, then two bytes that are only half
    // a frame. Those must neither advance the write position nor reach the ring.
    const std::vector<std::uint8_t> bytes{0x00, 0x40, 0x00, 0xc0, 0x12, 0x34};

    player->enqueue(bytes);

    EXPECT_EQ(AudioPlayerProbe(*player).writeFrame(), 1);
    EXPECT_EQ(player->status()->bufferedMilliseconds, 1000.0 / 48000);
    const auto ring = AudioPlayerProbe(*player).ring();
    EXPECT_EQ(ring[0], 0.5F);
    EXPECT_EQ(ring[1], -0.5F);
    EXPECT_EQ(ring[2], 0.0F);
}

TEST(AudioPlayer, ABacklogOfMoreThanASecondIsCutToTheTarget) {
    auto [output, player] = makePlayer();
    player->configure(stereo48k);
    const AudioPlayerProbe probe(*player);

    player->enqueue(steady(48000)); // exactly one second stays
    EXPECT_EQ(probe.readFrame(), 0);
    EXPECT_EQ(player->status()->bufferedMilliseconds, 1000.0);

    // 48001 buffered frames exceed a second, so enqueue itself moves the read position to 46081,
    // leaving 1920. No callback is involved.
    player->enqueue(steady(1));
    EXPECT_EQ(probe.writeFrame(), 48001);
    EXPECT_EQ(probe.readFrame(), 48001 - 1920);
    EXPECT_EQ(player->status()->bufferedMilliseconds, 40.0);
}

TEST(AudioPlayer, ABlockLongerThanTheRingLeavesTheRingThatConvertingEveryFrameWould) {
    // At 8000 Hz the ring holds 16000 frames; the block wraps it twice and a half, starting mid-ring.
    const AudioFormat format{8000, 2};
    auto [output, player] = makePlayer();
    player->configure(format);
    const auto lead = block(
        777, [](std::int64_t i) { return i; }, [](std::int64_t i) { return -i; });
    // The odd multiplier gives each of the block's 40013 frames a different left value, so a slot
    // left holding a frame from an earlier lap would show.
    const auto left = [](std::int64_t i) { return static_cast<std::int16_t>((i * 7919) % 65536 - 32768); };
    const auto right = [](std::int64_t i) { return static_cast<std::int16_t>((i * 104729) % 65536 - 32768); };
    const std::int64_t length = 16000 * 2 + 8000 + 13;
    const auto longBlock = block(length, left, right);

    player->enqueue(lead);
    player->enqueue(longBlock);

    // What writing every frame of both blocks in turn leaves in each slot.
    std::vector<float> expected(16000 * 2, 0.0F);
    for (std::int64_t i = 0; i < 777; ++i) {
        expected[static_cast<std::size_t>(i) * 2] = static_cast<float>(i) / 32768.0F;
        expected[static_cast<std::size_t>(i) * 2 + 1] = static_cast<float>(-i) / 32768.0F;
    }
    for (std::int64_t i = 0; i < length; ++i) {
        // The block starts at slot 777, reaches slot 0 at i = 15223, and later laps overwrite
        // earlier ones, the lead included.
        const auto slot = static_cast<std::size_t>((777 + i) % 16000) * 2;
        expected[slot] = static_cast<float>(left(i)) / 32768.0F;
        expected[slot + 1] = static_cast<float>(right(i)) / 32768.0F;
    }
    const AudioPlayerProbe probe(*player);
    EXPECT_EQ(probe.ring(), expected);
    EXPECT_EQ(probe.writeFrame(), 777 + length);
    // The backlog is cut here too: the target at 8000 Hz is 320 frames, so reading resumes at
    // 40790 - 320 = 40470.
    EXPECT_EQ(probe.readFrame(), static_cast<double>(777 + length) - 320);
}

// A buffer fill to hold, and the playback rate it should settle on.
struct SteadyFill {
    double frames;
    double rate;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the row in its
// messages.
void PrintTo(const SteadyFill& fill, std::ostream* out) {
    *out << fill.frames << " frames -> rate " << fill.rate;
}

class AudioPlayerRate : public testing::TestWithParam<SteadyFill> {};

// A fill held for a long time settles the smoothed fill on it, and the read position then advances by
// the rate per output frame.
TEST_P(AudioPlayerRate, ASteadyFillSetsThePlaybackRate) {
    const auto [fill, rate] = GetParam();
    auto [output, player] = makePlayer();
    player->configure(stereo48k);
    const AudioPlayerProbe probe(*player);
    player->enqueue(steady(1920));
    render(*player, 0); // starts playing; the smoothed fill is still on the target, so the rate is 1
    ASSERT_TRUE(probe.playing());
    if (fill > 1920) {
        player->enqueue(steady(static_cast<std::int64_t>(fill) - 1920));
    } else {
        // At a rate of 1, rendering 960 frames uses up exactly 960 and leaves the fill of 960; for
        // a fill of 1920 this renders none.
        render(*player, static_cast<std::size_t>(1920 - fill));
    }
    ASSERT_EQ(static_cast<double>(probe.writeFrame()) - probe.readFrame(), fill);
    for (int i = 0; i < 2000; ++i) {
        render(*player, 0); // callbacks that play nothing still smooth the fill
    }

    // At a rate of 1.0025, for example, 480 output frames move the read position by 481.2.
    const double before = probe.readFrame();
    render(*player, 480);

    EXPECT_NEAR((probe.readFrame() - before) / 480, rate, 1e-9);
    EXPECT_EQ(player->status()->underruns, 0);
}

// 2400 is a quarter above the target and adds 0.25 %. At that slope 9600 would add 4 %, but the
// rate stops at 0.5 %; 960, half the target short, slows it by 0.5 %.
INSTANTIATE_TEST_SUITE_P(Fills, AudioPlayerRate,
                         testing::Values(SteadyFill{2400, 1.0025}, SteadyFill{9600, 1.005},
                                         SteadyFill{960, 0.995}, SteadyFill{1920, 1.0}));

TEST(AudioPlayer, MutingRampsTheOutputTowardsSilence) {
    auto [output, player] = makePlayer();
    player->configure(stereo48k);
    player->setTargetGain(1);
    // Play long enough at full volume for the fade-in to finish, topping up to stay near the target.
    for (int i = 0; i < 60; ++i) {
        // The first three callbacks find 480, 960 and 1440 frames and stay silent; the fourth
        // finds 1920 and starts playing.
        player->enqueue(steady(480));
        render(*player, 480);
    }
    // Enough for the 2400 frames below, so that the fall measured is the ramp and not a dropout.
    player->enqueue(steady(4800));
    const auto before = render(*player, 1);
    ASSERT_NEAR(before[0], 0.5F, 0.001F);

    player->setTargetGain(0);
    EXPECT_EQ(player->targetGain(), 0.0F);
    const auto out = render(*player, 2400);

    EXPECT_GT(out[0], 0.99F * 0.5F); // a ramp, not a cut
    for (std::size_t k = 1; k < 2400; ++k) {
        // Each frame is compared with the one before it on the same side; a strict fall is a fair
        // demand because the input is constant.
        ASSERT_LT(out[k * 2], out[k * 2 - 2]);
        ASSERT_GT(out[k * 2 + 1], out[k * 2 - 1]); // the right side falls towards 0 from below
    }
    EXPECT_GT(out[2200 * 2], 0.01F * 0.5F); // 0.2 % of what is left per frame: about 2300 frames to 1 %
    EXPECT_LE(out[2310 * 2], 0.01F * 0.5F);
    EXPECT_GE(out[2310 * 2 + 1], -0.01F * 0.5F);
}

TEST(AudioPlayer, EveryConfigurationFadesInAndKeepsTheTargetGain) {
    auto [output, player] = makePlayer();
    player->setTargetGain(0.25F);
    player->configure(stereo48k);
    player->configure(AudioFormat{44100, 2});
    EXPECT_EQ(player->targetGain(), 0.25F);

    // 100 ms at 44100 Hz, 4410 frames: above the target of 1764 and enough for 4000 output frames
    // even at the fastest rate.
    player->enqueue(steady(44100 / 10));
    const auto out = render(*player, 4000);

    // The first frame has gone 0.2 % of the way from 0 to 0.25, a gain of 0.0005, which makes
    // 0.00025 of a level of 0.5.
    EXPECT_NEAR(out[0], 0.5F * 0.25F * 0.002F, 1e-6F);
    EXPECT_NEAR(out[3999 * 2], 0.5F * 0.25F, 0.001F);
    EXPECT_EQ(output->startedRates, (std::vector<int>{48000, 44100}));
    // The second configuration stops the running output before starting it at the new rate.
    EXPECT_EQ(output->stops, 1);
    EXPECT_EQ(AudioPlayerProbe(*player).capacity(), 88200);
}

TEST(AudioPlayer, ADropoutCountsOnceAndPlaybackWaitsForTheTarget) {
    auto [output, player] = makePlayer();
    player->configure(stereo48k);
    const AudioPlayerProbe probe(*player);
    player->enqueue(steady(1920));
    render(*player, 1000);

    const auto out = render(*player, 1000); // about 920 frames are left
    EXPECT_EQ(player->status()->underruns, 1);
    EXPECT_FALSE(probe.playing());
    EXPECT_NE(out[0], 0.0F);
    // The first exact zero marks where the buffer ran dry, since the constant input is not zero
    // once the gain has risen. Halving the index turns samples into frames.
    const auto played = static_cast<std::size_t>(std::find(out.begin(), out.end(), 0.0F) - out.begin()) / 2;
    EXPECT_GT(played, 900U);
    EXPECT_LT(played, 930U);
    EXPECT_TRUE(silent(out, played));

    // The dropout ended playback, so this callback waits for the target and does not count as
    // another underrun.
    EXPECT_TRUE(silent(render(*player, 500)));
    player->enqueue(steady(1000)); // still short of the target
    EXPECT_TRUE(silent(render(*player, 500)));
    EXPECT_EQ(player->status()->underruns, 1);

    // Together with the 1000 before, this passes the target of 1920, as waiting used up nothing.
    player->enqueue(steady(1000));
    const auto resumed = render(*player, 100);
    EXPECT_TRUE(probe.playing());
    EXPECT_NE(resumed[0], 0.0F);
    EXPECT_EQ(player->status()->underruns, 1);
}

struct Silent {
    AudioFormat format;
};

void PrintTo(const Silent& row, std::ostream* out) {
    *out << row.format.sampleRate << " Hz, " << row.format.channels << " channels";
}

class AudioPlayerNoSound : public testing::TestWithParam<Silent> {};

TEST_P(AudioPlayerNoSound, AFormatWithoutChannelsOrRateStopsPlayback) {
    auto [output, player] = makePlayer();
    player->configure(stereo48k);
    // More than the target, so the silence at the end cannot come from merely waiting for more
    // samples.
    player->enqueue(steady(2000));

    player->configure(GetParam().format);

    EXPECT_FALSE(player->status().has_value());
    EXPECT_FALSE(output->running);
    // Still just the start of the first format: the unusable one never reaches the output.
    EXPECT_EQ(output->startedRates.size(), 1U);
    player->enqueue(steady(100));
    EXPECT_FALSE(player->status().has_value());
    EXPECT_TRUE(silent(render(*player, 32)));
}

// Zero and negative channel counts and a zero rate, each of which is enough by itself to stop
// playback.
INSTANTIATE_TEST_SUITE_P(Formats, AudioPlayerNoSound,
                         testing::Values(Silent{{0, 0}}, Silent{{48000, 0}}, Silent{{48000, -1}},
                                         Silent{{0, 2}}));

TEST(AudioPlayer, WithoutAnOutputItStaysSilentAndKeepsTakingSamples) {
    for (const bool refused : {true, false}) {
        test::LogCapture log;
        auto output = std::make_unique<FakeSoundOutput>();
        output->refuse = true;
        // First an output that refuses to start, then no output at all; the player must behave
        // alike in both cases.
        AudioPlayer player(refused ? std::move(output) : nullptr);

        player.configure(stereo48k);
        player.enqueue(steady(480));

        // The line that announces playing is logged only when an output really started.
        EXPECT_TRUE(log.lines().empty());
        ASSERT_TRUE(player.status().has_value());
        EXPECT_EQ(player.status()->bufferedMilliseconds, 10.0);
        player.stop();
        EXPECT_FALSE(player.status().has_value());
    }
}

TEST(AudioPlayer, ARenderWithoutMemoryDoesNothing) {
    auto [output, player] = makePlayer();
    player->configure(stereo48k);
    // Past the target, so a callback with memory would start playing; the null pointer must end
    // the call before it changes anything.
    player->enqueue(steady(4000));
    player->render(128, nullptr);
    EXPECT_EQ(AudioPlayerProbe(*player).readFrame(), 0);
    EXPECT_FALSE(AudioPlayerProbe(*player).playing());
}

} // namespace
} // namespace kestrova
