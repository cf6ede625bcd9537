#include "core/messages/AudioFormat.h"
#include "core/messages/AudioVolume.h"
#include "core/messages/MessageHeader.h"
#include "core/messages/MessageType.h"
#include "host/capture/SystemAudio.h"
#include "os/audio/PulseSoundTap.h"
#include "os/dispatch/MonotonicClock.h"
#include "tests/support/PulseServer.h"
#include "tests/support/SinePlayer.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t headerSize = 8;

// Every message the component sent, as it arrived, from both of its queues.
class Received {
public:
    void add(const std::vector<std::uint8_t>& message) {
        std::lock_guard guard(lock_);
        messages_.push_back(message);
    }
    std::vector<std::vector<std::uint8_t>> messages() const {
        std::lock_guard guard(lock_);
        return messages_;
    }
    // Waits until `done` holds for the messages so far, or the limit has passed.
    template <typename Predicate>
    bool waitFor(Predicate done, std::chrono::seconds limit = 20s) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done(messages())) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::vector<std::uint8_t>> messages_;
};

std::uint8_t typeOf(const std::vector<std::uint8_t>& message) {
    return parseHeader(message).type;
}

std::span<const std::uint8_t> payloadOf(const std::vector<std::uint8_t>& message) {
    return {message.data() + headerSize, message.size() - headerSize};
}

// The left channel of every audio message in order, after checking that right equals left.
std::vector<int> leftSamples(const std::vector<std::vector<std::uint8_t>>& messages) {
    std::vector<int> samples;
    for (const auto& message : messages) {
        if (typeOf(message) != wireValue(MessageType::audio)) {
            continue;
        }
        const auto payload = payloadOf(message);
        for (std::size_t at = 0; at + 4 <= payload.size(); at += 4) {
            const auto left = static_cast<std::int16_t>(payload[at] | (payload[at + 1] << 8));
            const auto right = static_cast<std::int16_t>(payload[at + 2] | (payload[at + 3] << 8));
            EXPECT_EQ(left, right);
            samples.push_back(left);
        }
    }
    return samples;
}

TEST(SystemAudioOnPulse, CarriesATonePlayedIntoTheDefaultOutputInShortMessages) {
    auto server = test::PulseServer::start({"speakers"});
    if (!server) {
        GTEST_SKIP() << "pulseaudio is not available";
    }
    test::TempFolder folder;
    PulseSoundTap::Options options;
    options.server = server->address();
    options.stateFile = folder.path() / "system-audio-tap";
    MonotonicClock clock;
    Received received;
    auto audio = SystemAudio::make(std::make_shared<PulseSoundTap>(options), clock);
    audio->onMessage = [&](const std::vector<std::uint8_t>& message) { received.add(message); };
    std::vector<std::string> errors;
    audio->onError = [&](const std::string& text) { errors.push_back(text); };
    EXPECT_TRUE(audio->systemAudioAvailable());

    audio->start();
    ASSERT_TRUE(received.waitFor([](const auto& messages) { return messages.size() >= 2; })) << server->log();
    ASSERT_TRUE(errors.empty()) << errors.front();

    // 1 kHz at half of full scale: its peaks are 0.5 × 32767, truncated.
    constexpr int peak = 16383;
    auto tone = test::SinePlayer::start(server->address(), 1000, 0.5f);
    ASSERT_NE(tone, nullptr);
    const bool heard = received.waitFor([](const auto& messages) {
        const std::vector<int> samples = leftSamples(messages);
        const auto first = std::find_if(samples.begin(), samples.end(), [](int s) { return s != 0; });
        return samples.end() - first >= 48000;
    });
    audio->stop();
    const std::size_t count = received.messages().size();
    std::this_thread::sleep_for(200ms);
    tone.reset();
    EXPECT_EQ(received.messages().size(), count) << "nothing after stop() returned";
    ASSERT_TRUE(heard) << server->log();

    const auto messages = received.messages();
    ASSERT_EQ(typeOf(messages[0]), wireValue(MessageType::audioFormat));
    EXPECT_EQ(AudioFormat::decode(payloadOf(messages[0])), (AudioFormat{48000, 2}));
    // The volume comes from the control queue and blocks from the io queue, so a first block may pass it;
    // among the control messages it follows the format.
    std::vector<std::vector<std::uint8_t>> control;
    std::copy_if(messages.begin(), messages.end(), std::back_inserter(control),
                 [](const auto& message) { return typeOf(message) != wireValue(MessageType::audio); });
    ASSERT_GE(control.size(), 2u);
    ASSERT_EQ(typeOf(control[1]), wireValue(MessageType::audioVolume));
    EXPECT_EQ(AudioVolume::decode(payloadOf(control[1])), (AudioVolume{1, false}));
    for (const auto& message : messages) {
        if (typeOf(message) == wireValue(MessageType::audio)) {
            EXPECT_LE(payloadOf(message).size() / 4, 960u) << "no message longer than 20 ms";
        }
    }

    const std::vector<int> samples = leftSamples(messages);
    const auto first = std::find_if(samples.begin(), samples.end(), [](int s) { return s != 0; });
    const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
    EXPECT_NEAR(*high, peak, 1);
    EXPECT_NEAR(*low, -peak, 1);

    // The frequency, over 100 ms of the tone without a gap (a loaded machine may let the tone's stream run
    // dry now and then): 100 rising zero crossings. The sine itself is never 0 for more than one sample.
    constexpr std::size_t window = 4800;
    std::optional<std::size_t> start;
    std::size_t zeros = 0;
    std::size_t since = 0;
    for (std::size_t i = static_cast<std::size_t>(first - samples.begin()); i < samples.size(); ++i) {
        zeros = samples[i] == 0 ? zeros + 1 : 0;
        since = zeros >= 3 ? 0 : since + 1;
        if (since == window) {
            start = i + 1 - window;
            break;
        }
    }
    ASSERT_TRUE(start) << "no 100 ms of the tone without a gap";
    int crossings = 0;
    for (std::size_t i = *start + 1; i < *start + window; ++i) {
        crossings += samples[i - 1] < 0 && samples[i] >= 0 ? 1 : 0;
    }
    EXPECT_NEAR(crossings, 100, 2);
}

} // namespace
} // namespace kestrova
