/*
 * Drives a SystemAudio object over a fake sound tap, two hand-run queues and a shared virtual
 * clock, so restarts and reports that span minutes are checked without waiting. The fixture
 * decodes outgoing messages into one ordered list and collects error texts and log lines beside
 * it. A test starts the audio, runs the due work on the queue, then feeds blocks through the tap,
 * changes what the tap reports or moves the clock, and compares the lists with what should have
 * come out. The tap's own counters of starts, stops and probes show how it was treated.
 */
#include "host/capture/SystemAudio.h"

#include "core/messages/AudioFormat.h"
#include "core/messages/AudioVolume.h"
#include "core/messages/MessageHeader.h"
#include "core/messages/MessageType.h"
#include "tests/fakes/FakeSoundTap.h"
#include "tests/fakes/ManualQueue.h"
#include "tests/fakes/VirtualClock.h"
#include "tests/support/LogCapture.h"

#include <algorithm>
#include <span>
#include <variant>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Messages carry their payload after these 8 bytes; the fixture cuts here before it decodes.
constexpr std::size_t headerSize = 8;
const std::string hint = ". Check that PulseAudio or PipeWire is running.";

// Stands for an audio message in the list of sent items. The sample values are dropped, so these
// tests check how many frames arrive and not how they sound.
struct AudioFrames {
    std::size_t count = 0;
};
using Sent = std::variant<AudioFormat, AudioVolume, AudioFrames>;

class SystemAudioTest : public ::testing::Test {
protected:
    SystemAudioTest() : queue(clock), ioQueue(clock) {
        audio = SystemAudio::make(tap, queue, ioQueue, clock);
        // Keeps messages of all kinds in one list, because the order between a format and a volume
        // is part of what is tested. The payload length is an unsigned subtraction, so a message
        // must be at least headerSize bytes long.
        audio->onMessage = [this](const std::vector<std::uint8_t>& message) {
            const MessageHeader header = parseHeader(message);
            const std::span<const std::uint8_t> payload(message.data() + headerSize,
                                                        message.size() - headerSize);
            if (header.type == wireValue(MessageType::audioFormat)) {
                sent.emplace_back(AudioFormat::decode(payload));
            } else if (header.type == wireValue(MessageType::audioVolume)) {
                sent.emplace_back(AudioVolume::decode(payload));
            } else {
                // A type that is neither format nor volume has to be audio. EXPECT does not
                // return, so an unexpected type fails the test and is still recorded as frames.
                EXPECT_EQ(header.type, wireValue(MessageType::audio));
                // Four payload bytes make one stereo frame, two per sample, while the tap delivers
                // four-byte floats. A block of 441 frames enters as 441 × 2 × 4 = 3528 bytes and
                // leaves as 1764, and 1764 / 4 gives 441 again.
                sent.emplace_back(AudioFrames{payload.size() / 4});
            }
        };
        audio->onError = [this](const std::string& text) { errors.push_back(text); };
    }

    // A block of `frames` stereo frames, read by the test as the tap's I/O queue would.
    void deliver(std::size_t frames) {
        const std::vector<float> samples(frames * 2, 0.25f);
        // The buffer points into the local vector, so its samples are valid only until this
        // function returns.
        const TapBuffer buffer{2, samples.size() * sizeof(float), samples.data()};
        tap->deliver({&buffer, 1});
    }

    std::vector<AudioFormat> formats() const { return only<AudioFormat>(); }
    std::vector<AudioVolume> volumes() const { return only<AudioVolume>(); }

    // Picks the items of one type out of the mixed list and keeps their order, so back() on the
    // result is the latest message of that type.
    template <typename T>
    std::vector<T> only() const {
        std::vector<T> out;
        for (const Sent& item : sent) {
            if (const T* value = std::get_if<T>(&item)) {
                out.push_back(*value);
            }
        }
        return out;
    }

    // Counts lines that contain the text anywhere, so a shared fragment such as "buffers in the
    // last" counts all the reports together.
    std::size_t linesContaining(const std::string& text) const {
        const auto lines = log.lines();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

    // Members are destroyed in reverse order, so the log capture, declared first, still exists
    // while the audio object goes away.
    test::LogCapture log;
    // Has to stay above the two queues: the constructor builds them from this clock, and members
    // are initialised in the order of declaration.
    VirtualClock clock{100};
    ManualQueue queue;
    ManualQueue ioQueue;
    std::shared_ptr<test::FakeSoundTap> tap = std::make_shared<test::FakeSoundTap>();
    std::unique_ptr<SystemAudio> audio;
    std::vector<Sent> sent;
    std::vector<std::string> errors;
};

TEST_F(SystemAudioTest, StartAnnouncesTheRateThenTheVolumeOnce) {
    // The line break in the name must come out as U+FFFD in the log line below, so that a device
    // name cannot split a log entry in two.
    tap->outputName = "Built-in\nAudio";
    audio->start();
    queue.runDue();

    ASSERT_TRUE(audio->isRunning());
    EXPECT_EQ(tap->starts, 1);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::get<AudioFormat>(sent[0]), (AudioFormat{48000, 2}));
    EXPECT_EQ(std::get<AudioVolume>(sent[1]), (AudioVolume{1, false}));
    EXPECT_EQ(log.lines().front(),
              "System audio: streaming 48000 Hz to the viewer (tap 48000 Hz 2 ch, flags 5, "
              "output device Built-in\uFFFDAudio)");

    // The tap carries the user's volume already: nothing more to mirror.
    for (int second = 0; second < 20; ++second) {
        // One block a second keeps the tap from counting as silent, which would otherwise restart
        // it after a little over 3 s and announce the format again.
        deliver(480);
        queue.advance(1);
    }
    EXPECT_EQ(formats().size(), 1u);
    EXPECT_EQ(volumes().size(), 1u);

    audio->start();
    queue.runDue();
    EXPECT_EQ(tap->starts, 1) << "a running tap is not made twice";
}

TEST_F(SystemAudioTest, BlocksBecomeAudioMessagesAndAreReportedEveryFiveSeconds) {
    audio->start();
    queue.runDue();
    deliver(480);
    deliver(480);
    // The blocks fall at 0, 0, 4.9 and 5.1 s. The first is reported by itself at once; the fourth
    // is the first to arrive after five seconds have passed, so its report covers blocks two to
    // four.
    clock.advance(4.9);
    deliver(441);
    clock.advance(0.2);
    deliver(2);

    EXPECT_EQ(only<AudioFrames>().size(), 4u);
    EXPECT_EQ(only<AudioFrames>()[2].count, 441u);
    // The layout gives channels and bytes as the tap delivered them: 480 × 2 × 4 = 3840. In the
    // later report the 16 bytes belong to the last block, 2 × 2 × 4.
    EXPECT_EQ(linesContaining("System audio: 1 buffers in the last 0 s, layout [2ch/3840B]"), 1u)
        << "the first block is always reported";
    EXPECT_EQ(linesContaining("System audio: 3 buffers in the last 5 s, layout [2ch/16B]"), 1u);
    EXPECT_EQ(linesContaining("buffers in the last"), 2u);
}

TEST_F(SystemAudioTest, ARateChangeIsAnnouncedOnceWithoutARestart) {
    audio->start();
    queue.runDue();
    tap->currentRate = 44100;
    // No block is delivered in this test, so the new rate is found by the periodic monitor and not
    // by incoming audio.
    queue.advance(1);

    EXPECT_EQ(formats(), (std::vector<AudioFormat>{{48000, 2}, {44100, 2}}));
    EXPECT_EQ(linesContaining("System audio: output device now runs at 44100 Hz (was 48000 Hz)"), 1u);
    EXPECT_EQ(tap->starts, 1);

    // Rounded half away from zero; an unreadable or meaningless rate falls back to the tap's format.
    const struct {
        std::optional<double> rate;
        int announced;
    } cases[] = {{95999.5, 96000}, {std::nullopt, 48000}, {0.0, 48000}, {-44100.0, 48000}, {1e12, 48000}};
    // The cases share one running tap and depend on their order. The rate goes to 96000, drops to
    // 48000 at the unreadable value and stays there, so for the last three cases back() may return
    // a format that was sent earlier.
    for (const auto& c : cases) {
        tap->currentRate = c.rate;
        queue.advance(SystemAudio::monitorInterval);
        EXPECT_EQ(audio->announcedRate(), c.announced);
        EXPECT_EQ(formats().back(), (AudioFormat{static_cast<std::uint32_t>(c.announced), 2}));
    }
}

TEST_F(SystemAudioTest, ASilentTapIsMadeAgainLessAndLessOften) {
    std::vector<double> startTimes;
    audio->start();
    queue.runDue();
    startTimes.push_back(clock.now());
    int seenStarts = 1;
    // Seconds of silence that are tolerated before each restart. The limit doubles from 3 and is
    // held at 60, where the next doubling would have given 96.
    const double expected[] = {3, 6, 12, 24, 48, 60, 60, 60};
    // The gaps add up to 273 s plus at most one monitor interval each, so the count normally ends
    // the loop; the 1000 s bound keeps a tap that is not restarted from looping for ever.
    while (startTimes.size() < std::size(expected) + 1 && clock.now() < 1000) {
        queue.advance(SystemAudio::monitorInterval);
        if (tap->starts != seenStarts) {
            seenStarts = tap->starts;
            startTimes.push_back(clock.now());
        }
    }
    ASSERT_EQ(startTimes.size(), std::size(expected) + 1);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const double gap = startTimes[i + 1] - startTimes[i];
        // Silence is noticed at a monitor tick, so a restart comes after the limit has passed and
        // at most one interval later. The small extra term absorbs rounding in the summed clock
        // steps.
        EXPECT_GT(gap, expected[i]) << "restart " << i;
        EXPECT_LE(gap, expected[i] + SystemAudio::monitorInterval + 1e-6) << "restart " << i;
    }
    EXPECT_EQ(linesContaining("System audio: no buffers from the tap, recreating it"), startTimes.size() - 1);
    // The old tap is stopped before a new one is made, which leaves just the latest one running.
    EXPECT_EQ(tap->stops, tap->starts - 1);
    // Every restart announces the stream again.
    EXPECT_EQ(formats().size(), startTimes.size());

    // One block after a restart: the tap works, and silence counts from 3 s again.
    const double restartedAt = startTimes.back();
    queue.advanceTo(restartedAt + 1);
    deliver(480);
    while (tap->starts == seenStarts) {
        queue.advance(SystemAudio::monitorInterval);
    }
    // The block arrived 1 s after the restart and the limit fell back to 3 s, so the next restart
    // is due just past 1 + 3 = 4 s. Without the reset it would have taken about a minute.
    EXPECT_GT(clock.now(), restartedAt + 4);
    EXPECT_LE(clock.now(), restartedAt + 4 + SystemAudio::monitorInterval + 1e-6);
    // That restart has doubled the limit again, from 3 to 6.
    EXPECT_EQ(audio->currentSilenceLimit(), 6);
}

TEST_F(SystemAudioTest, ATapThatCannotBeMadeIsReportedWithTheStep) {
    const struct {
        std::optional<std::string> startError;
        bool isFloat;
        int channels;
        std::string text;
    } cases[] = {
        {"load module failed with 7", true, 2,
         "Couldn't capture system audio (load module failed with 7)" + hint},
        {std::nullopt, false, 2, "Couldn't capture system audio (unexpected tap format)" + hint},
        {std::nullopt, true, 0, "Couldn't capture system audio (unexpected tap format)" + hint},
    };
    // The same audio object goes through all the cases, which also shows that a failed start does
    // not block a later one. Each case sets all three tap fields, so nothing carries over from the
    // case before.
    for (const auto& c : cases) {
        errors.clear();
        sent.clear();
        const int stopsBefore = tap->stops;
        tap->startError = c.startError;
        tap->format.isFloat = c.isFloat;
        tap->format.channels = c.channels;
        audio->start();
        queue.runDue();
        EXPECT_EQ(errors, std::vector<std::string>{c.text});
        EXPECT_TRUE(sent.empty());
        EXPECT_FALSE(audio->isRunning());
        // In the last two cases the tap itself started and its format was then rejected, so it has
        // to be stopped again. The stop is expected after a failed start as well.
        EXPECT_EQ(tap->stops, stopsBefore + 1) << "whatever was made is removed";
        EXPECT_FALSE(tap->isRunning());
        queue.advance(30);
        EXPECT_TRUE(sent.empty());
    }
}

TEST_F(SystemAudioTest, AFailedRestartLeavesAudioStopped) {
    audio->start();
    queue.runDue();
    // The first tap is already running. The error meets the restart that silence brings on after 3
    // s, well within the 10 s below.
    tap->startError = "connect record stream failed with 3";
    queue.advance(10);
    EXPECT_EQ(errors, std::vector<std::string>{
                          "Couldn't capture system audio (connect record stream failed with 3)" + hint});
    EXPECT_FALSE(audio->isRunning());
    queue.advance(100);
    // The failed attempt counts as the second start. A further 100 s bring neither a third attempt
    // nor a second error, so a failed restart ends the monitoring.
    EXPECT_EQ(tap->starts, 2);
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(SystemAudioTest, NothingFollowsStop) {
    audio->start();
    queue.runDue();
    deliver(480);
    const std::size_t before = sent.size();
    audio->stop();

    EXPECT_FALSE(audio->isRunning());
    EXPECT_FALSE(tap->isRunning());
    EXPECT_EQ(linesContaining("System audio: stopped"), 1u);
    // A late block, a changed rate and 100 s on both queues are the ways in which something could
    // still be sent after the stop.
    deliver(480);
    tap->currentRate = 44100;
    queue.advance(100);
    ioQueue.advance(100);
    EXPECT_EQ(sent.size(), before);
    EXPECT_EQ(queue.pendingCount(), 0u) << "the monitor is gone";

    audio->stop();
    EXPECT_EQ(linesContaining("System audio: stopped"), 1u) << "a second stop has nothing to say";

    // Started again, everything is announced again.
    audio->start();
    queue.runDue();
    // The rate changed while the audio was stopped, so the new start announces 44100 straight away
    // and not 48000 followed by a change.
    EXPECT_EQ(formats().back(), (AudioFormat{44100, 2}));
    EXPECT_EQ(volumes().size(), 2u);
}

TEST_F(SystemAudioTest, WithoutASoundServerStartDoesNothing) {
    tap->reachable = false;
    EXPECT_TRUE(audio->systemAudioAvailable()) << "not known yet: start decides";
    audio->start();
    queue.runDue();
    EXPECT_EQ(tap->starts, 0);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(errors.empty());

    // Returns the answer already known, which the failed start set to false, and queues a new
    // probe on the I/O queue. The probe count therefore stays at 1 until that queue runs, and the
    // answer turns true only after it has.
    EXPECT_FALSE(audio->systemAudioAvailable());
    EXPECT_EQ(tap->probes, 1) << "the question is asked again in the background";
    tap->reachable = true;
    ioQueue.runDue();
    EXPECT_EQ(tap->probes, 2);
    EXPECT_TRUE(audio->systemAudioAvailable());
    audio->start();
    queue.runDue();
    EXPECT_EQ(tap->starts, 1);
}

TEST_F(SystemAudioTest, GoingAwayStopsTheTap) {
    audio->start();
    queue.runDue();
    // The queues and the tap outlive the audio object here. Work still queued and a block
    // delivered afterwards must not reach it, so the list stays at the format and the volume sent
    // by the start.
    audio.reset();
    EXPECT_FALSE(tap->isRunning());
    EXPECT_EQ(linesContaining("System audio: stopped"), 1u);
    queue.advance(10);
    ioQueue.advance(10);
    deliver(480);
    EXPECT_TRUE(sent.size() == 2u);
}

} // namespace
} // namespace kestrova
