/*
 * Plays through PulseSoundOutput into a private PulseAudio server and looks at the result from two
 * sides. A Puller counts the frames the output asks for, and a second connection asks the server
 * which playback streams exist and in what format. Together they show that start opens one stream,
 * that stop ends both the pulling and the stream, and that a missing or dying server leads to a
 * refusal and not to a hang.
 */
#include "os/audio/PulseSoundOutput.h"

#include "tests/support/PulseServer.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <pulse/introspect.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// What the server knows of a playback stream.
struct PlaybackStream {
    std::string client;
    std::uint32_t rate = 0;
    int channels = 0;
    pa_sample_format_t format = PA_SAMPLE_INVALID;
};

// Opens a connection of its own for each call, so the answer is what the server knows and not what
// the output believes. It asks for the streams first and then for the name of each stream's
// client, as a stream carries just the client's index.
std::vector<PlaybackStream> playbackStreams(const std::string& server) {
    auto pulse = PulseContext::connect("kestrova test observer", server, 10s);
    EXPECT_NE(pulse, nullptr);
    if (pulse == nullptr) {
        return {};
    }
    struct Answer {
        PulseContext* pulse;
        std::vector<std::uint32_t> clients;
        std::vector<PlaybackStream> streams;
    } answer{pulse.get(), {}, {}};
    const PulseContext::Lock lock(*pulse);
    EXPECT_TRUE(pulse->wait(pa_context_get_sink_input_info_list(
        pulse->context(),
        [](pa_context*, const pa_sink_input_info* info, int last, void* data) {
            auto* result = static_cast<Answer*>(data);
            // The callback runs once per stream and a last time with last set, negative on an
            // error. Signalling sooner would end the wait with the list incomplete.
            if (last != 0 || info == nullptr) {
                result->pulse->signal();
                return;
            }
            result->clients.push_back(info->client);
            result->streams.push_back(PlaybackStream{
                {}, info->sample_spec.rate, info->sample_spec.channels, info->sample_spec.format});
        },
        &answer)));
    // Starts after the list is complete: the vector no longer grows, so the pointer to each client
    // string stays valid during its query.
    for (std::size_t i = 0; i < answer.streams.size(); ++i) {
        struct Name {
            PulseContext* pulse;
            std::string* name;
        } name{pulse.get(), &answer.streams[i].client};
        EXPECT_TRUE(pulse->wait(pa_context_get_client_info(
            pulse->context(), answer.clients[i],
            [](pa_context*, const pa_client_info* info, int last, void* data) {
                auto* result = static_cast<Name*>(data);
                if (last == 0 && info != nullptr && info->name != nullptr) {
                    *result->name = info->name;
                }
                if (last != 0) {
                    result->pulse->signal();
                }
            },
            &name)));
    }
    return answer.streams;
}

// Counts what the output pulls, and from which thread.
struct Puller {
    std::mutex lock;
    std::size_t frames = 0;
    std::size_t largest = 0;
    std::vector<std::thread::id> threads;

    SoundOutput::Pull pull() {
        return [this](std::size_t count, float* out) {
            // Stereo, so count frames are count * 2 floats.
            std::fill(out, out + count * 2, 0.25F);
            const std::lock_guard guard(lock);
            frames += count;
            largest = std::max(largest, count);
            if (std::find(threads.begin(), threads.end(), std::this_thread::get_id()) == threads.end()) {
                threads.push_back(std::this_thread::get_id());
            }
        };
    }
    std::size_t pulled() {
        const std::lock_guard guard(lock);
        return frames;
    }
};

// Gives up after 20 seconds, so a server that doesn't play fails the test instead of blocking it.
bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(PulseSoundOutput, PlaysFloatStereoAtTheStartedRateWithAShortBuffer) {
    auto server = test::PulseServer::start({"speakers"});
    ASSERT_NE(server, nullptr) << "pulseaudio did not start";
    PulseSoundOutput output("kestrova test player", server->address());

    // The second rate uses the same output again, which also shows that start works after stop.
    for (const int rate : {48000, 44100}) {
        Puller puller;
        ASSERT_TRUE(output.start(rate, puller.pull())) << server->log();
        // A fifth of a second of sound, 9600 frames at 48000, so the stream is really running
        // before the server is asked about it.
        ASSERT_TRUE(waitUntil([&] { return puller.pulled() > static_cast<std::size_t>(rate) / 5; }));

        const auto streams = playbackStreams(server->address());
        ASSERT_EQ(streams.size(), 1U);
        EXPECT_EQ(streams[0].client, "kestrova test player");
        EXPECT_EQ(streams[0].rate, static_cast<std::uint32_t>(rate));
        EXPECT_EQ(streams[0].channels, 2);
        EXPECT_EQ(streams[0].format, PA_SAMPLE_FLOAT32LE);
        {
            // The guard ends with this block, before stop: a pull still in progress needs the same
            // lock to finish.
            const std::lock_guard guard(puller.lock);
            // Left at its defaults the server would ask for two seconds at once.
            EXPECT_LE(puller.largest, static_cast<std::size_t>(rate) / 10);
            ASSERT_EQ(puller.threads.size(), 1U);
            EXPECT_NE(puller.threads[0], std::this_thread::get_id());
        }
        output.stop();
        // Read after stop has returned; one pull more during the next 100 ms would change the
        // count.
        const std::size_t stopped = puller.pulled();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(puller.pulled(), stopped);
        EXPECT_TRUE(playbackStreams(server->address()).empty());
    }
}

TEST(PulseSoundOutput, RefusesWithoutAServerOrWithARateItCannotPlay) {
    auto server = test::PulseServer::start({"speakers"});
    ASSERT_NE(server, nullptr) << "pulseaudio did not start";
    test::TempFolder folder;
    PulseSoundOutput missing("kestrova test player", "unix:" + (folder / "nothing").string());
    PulseSoundOutput present("kestrova test player", server->address());

    Puller puller;
    EXPECT_FALSE(missing.start(48000, puller.pull()));
    EXPECT_FALSE(present.start(0, puller.pull()));
    EXPECT_FALSE(present.start(10'000'000, puller.pull()));
    // Stopping an output that did not start must be harmless, and so must the refused starts:
    // nothing was pulled and no stream is left on the server.
    missing.stop();
    present.stop();
    EXPECT_EQ(puller.pulled(), 0U);
    EXPECT_TRUE(playbackStreams(server->address()).empty());
}

TEST(PulseSoundOutput, OutlivesItsSoundServer) {
    auto server = test::PulseServer::start({"speakers"});
    ASSERT_NE(server, nullptr) << "pulseaudio did not start";
    const std::string address = server->address();
    PulseSoundOutput output("kestrova test player", address);
    Puller first;
    ASSERT_TRUE(output.start(48000, first.pull()));

    // The server goes while the output is still playing, so stop has to finish with nobody at the
    // other end. A later start then fails with false.
    server->kill();
    server.reset();
    output.stop();
    Puller second;
    EXPECT_FALSE(output.start(48000, second.pull()));
}

} // namespace
} // namespace kestrova
