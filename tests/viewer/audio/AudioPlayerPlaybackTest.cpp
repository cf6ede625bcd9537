#include "os/audio/PulseSoundOutput.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PulseServer.h"
#include "tests/support/SinkRecorder.h"
#include "tests/support/TempFolder.h"
#include "viewer/audio/AudioPlayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using namespace std::chrono_literals;

constexpr int rate = 48000;
constexpr std::int64_t blockFrames = 480; // the host sends about 10 ms a message

// One block of a tone: left at `frequency` and full amplitude `left`, right at half that amplitude.
std::vector<std::uint8_t> toneBlock(std::int64_t firstFrame, double frequency, double left) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(blockFrames * 4);
    for (std::int64_t i = firstFrame; i < firstFrame + blockFrames; ++i) {
        const double phase = std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
        for (const double amplitude : {left, left / 2}) {
            const auto value =
                static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(amplitude * phase * 32767)));
            bytes.push_back(static_cast<std::uint8_t>(value & 0xff));
            bytes.push_back(static_cast<std::uint8_t>(value >> 8));
        }
    }
    return bytes;
}

// Where the left channel rises through zero, to a fraction of a frame.
std::vector<double> risingCrossings(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    std::vector<double> crossings;
    for (std::size_t k = from + 1; k < to; ++k) {
        const float before = samples[(k - 1) * 2];
        const float after = samples[k * 2];
        if (before < 0 && after >= 0) {
            crossings.push_back(static_cast<double>(k - 1) + before / (before - after));
        }
    }
    return crossings;
}

TEST(AudioPlayerPlayback, AToneEnqueuedInThePlayerArrivesAtTheSinkAtItsFrequency) {
    auto server = test::PulseServer::start({"speakers"});
    ASSERT_NE(server, nullptr) << "pulseaudio did not start";
    auto recorder = test::SinkRecorder::start(server->address(), "speakers");
    ASSERT_NE(recorder, nullptr) << server->log();
    test::LogCapture log;
    AudioPlayer player(std::make_unique<PulseSoundOutput>("kestrova test player", server->address()));

    player.configure(AudioFormat{rate, 2});
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Audio: playing 48000 Hz from the host"});

    // A second of 1 kHz, fed as the session would: a block every 10 ms.
    constexpr double frequency = 1000;
    auto next = std::chrono::steady_clock::now();
    for (std::int64_t block = 0; block < rate / blockFrames; ++block) {
        player.enqueue(toneBlock(block * blockFrames, frequency, 0.5));
        next += 10ms;
        std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(300ms);
    player.stop();

    const auto samples = recorder->samples();
    const std::size_t frames = samples.size() / 2;
    std::size_t first = frames;
    std::size_t last = 0;
    for (std::size_t k = 0; k < frames; ++k) {
        if (std::abs(samples[k * 2]) > 0.1F) {
            first = std::min(first, k);
            last = k;
        }
    }
    ASSERT_LT(first, last) << "nothing loud arrived at the sink";
    // Most of the second arrived (a dropout on a loaded machine may cost a little of it).
    EXPECT_GT(last - first, static_cast<std::size_t>(rate) * 8 / 10);

    // Past the fade-in, the spacing of rising zero crossings gives the frequency; the median keeps it
    // true across a dropout. The player may play up to 0.5 % fast or slow to hold its target.
    const auto crossings = risingCrossings(samples, first + rate / 10, last - rate / 20);
    ASSERT_GT(crossings.size(), 500U);
    std::vector<double> periods;
    for (std::size_t i = 1; i < crossings.size(); ++i) {
        periods.push_back(crossings[i] - crossings[i - 1]);
    }
    std::nth_element(periods.begin(), periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2),
                     periods.end());
    const double measured = rate / periods[periods.size() / 2];
    EXPECT_NEAR(measured, frequency, frequency * 0.008);

    // Both sides keep their level: full gain after the fade-in, the right at half the left.
    float leftPeak = 0;
    float rightPeak = 0;
    for (std::size_t k = first + rate / 10; k < last - rate / 20; ++k) {
        leftPeak = std::max(leftPeak, std::abs(samples[k * 2]));
        rightPeak = std::max(rightPeak, std::abs(samples[k * 2 + 1]));
    }
    EXPECT_NEAR(leftPeak, 0.5F, 0.01F);
    EXPECT_NEAR(rightPeak, 0.25F, 0.01F);
}

TEST(AudioPlayerPlayback, WithoutASoundServerThePlayerStaysSilentAndKeepsTakingSamples) {
    test::TempFolder folder;
    test::LogCapture log;
    AudioPlayer player(
        std::make_unique<PulseSoundOutput>("kestrova test player", "unix:" + (folder / "nothing").string()));

    player.configure(AudioFormat{rate, 2});
    player.enqueue(toneBlock(0, 1000, 0.5));
    player.enqueue(toneBlock(blockFrames, 1000, 0.5));

    EXPECT_TRUE(log.lines().empty());
    ASSERT_TRUE(player.status().has_value());
    EXPECT_EQ(player.status()->bufferedMilliseconds, 20.0);
    player.stop();
    EXPECT_FALSE(player.status().has_value());
}

} // namespace
} // namespace kestrova
