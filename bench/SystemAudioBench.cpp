#include "core/messages/MessageHeader.h"
#include "core/messages/MessageType.h"
#include "host/capture/SystemAudio.h"
#include "os/audio/PulseContext.h"
#include "os/audio/PulseSoundTap.h"
#include "os/dispatch/MonotonicClock.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempFolder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pulse/stream.h>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using namespace kestrova;
using Clock = std::chrono::steady_clock;

// A playback stream into the default sink that writes silence, and on request one short click, noting
// when it handed the click over and how long the server said it would take to play it.
class ClickPlayer {
public:
    explicit ClickPlayer(const std::string& server) {
        pulse_ = PulseContext::connect("kestrova bench click", server, std::chrono::seconds(10));
        if (!pulse_) {
            return;
        }
        const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, 48000, 2};
        PulseContext::Lock lock(*pulse_);
        stream_ = pa_stream_new(pulse_->context(), "click", &sampleFormat, nullptr);
        pa_stream_set_write_callback(stream_, &ClickPlayer::writable, this);
        pa_stream_set_state_callback(
            stream_, [](pa_stream*, void* self) { static_cast<ClickPlayer*>(self)->pulse_->signal(); }, this);
        pa_buffer_attr attributes;
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(10000, &sampleFormat));
        attributes.prebuf = static_cast<std::uint32_t>(-1);
        attributes.minreq = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
        pa_stream_connect_playback(stream_, nullptr, &attributes, flags, nullptr, nullptr);
        while (pa_stream_get_state(stream_) != PA_STREAM_READY &&
               PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
            pa_threaded_mainloop_wait(pulse_->loop());
        }
    }
    ~ClickPlayer() {
        if (stream_ != nullptr) {
            PulseContext::Lock lock(*pulse_);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
    }

    bool ready() const { return stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY; }
    void arm() { armed_ = true; }

    // When the last click was handed over, and how long the server then expected to take to play it.
    Clock::time_point writtenAt;
    double playbackDelay = 0;

private:
    static void writable(pa_stream* stream, std::size_t bytes, void* self) {
        auto* player = static_cast<ClickPlayer*>(self);
        std::vector<float> samples(bytes / sizeof(float), 0.0f);
        if (player->armed_.exchange(false)) {
            pa_usec_t latency = 0;
            int negative = 0;
            player->playbackDelay =
                pa_stream_get_latency(stream, &latency, &negative) == 0 && negative == 0 ? latency / 1e6 : 0;
            // 1 ms of click at the start of the block.
            for (std::size_t i = 0; i < std::min<std::size_t>(samples.size(), 96); ++i) {
                samples[i] = 0.5f;
            }
            player->writtenAt = Clock::now();
        }
        pa_stream_write(stream, samples.data(), samples.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
    }

    std::unique_ptr<PulseContext> pulse_;
    pa_stream* stream_ = nullptr;
    std::atomic<bool> armed_{false};
};

bool carriesSound(const std::vector<std::uint8_t>& message) {
    if (parseHeader(message).type != wireValue(MessageType::audio)) {
        return false;
    }
    for (std::size_t at = 8; at < message.size(); ++at) {
        if (message[at] != 0) {
            return true;
        }
    }
    return false;
}

// The host side's added delay: from the moment a sample is played into the system's output (our sink)
// to the moment its audio message leaves SystemAudio. Measured per click as the time from handing the
// click to the server to its message, less the delay the server reported for playing it.
void SystemAudioAddedLatency(benchmark::State& state) {
    auto server = test::PulseServer::start({"speakers"});
    if (!server) {
        state.SkipWithError("pulseaudio is not available");
        return;
    }
    test::TempFolder folder;
    PulseSoundTap::Options options;
    options.server = server->address();
    options.stateFile = folder.path() / "system-audio-tap";
    MonotonicClock clock;
    std::mutex lock;
    std::condition_variable heard;
    std::optional<Clock::time_point> arrivedAt;
    std::atomic<bool> listening{false};
    bool started = false;
    auto audio = SystemAudio::make(std::make_shared<PulseSoundTap>(options), clock);
    audio->onMessage = [&](const std::vector<std::uint8_t>& message) {
        if (parseHeader(message).type == wireValue(MessageType::audioFormat)) {
            std::lock_guard guard(lock);
            started = true;
            heard.notify_all();
        }
        if (listening && carriesSound(message)) {
            std::lock_guard guard(lock);
            if (!arrivedAt) {
                arrivedAt = Clock::now();
                heard.notify_all();
            }
        }
    };
    audio->start();
    {
        // The click's stream must find our sink as the default output.
        std::unique_lock guard(lock);
        if (!heard.wait_for(guard, std::chrono::seconds(10), [&] { return started; })) {
            state.SkipWithError("the tap did not start");
            return;
        }
    }
    ClickPlayer player(server->address());
    if (!player.ready()) {
        state.SkipWithError("the click stream did not open");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    double totalSum = 0;
    double playbackSum = 0;
    int lost = 0;
    for (auto _ : state) {
        {
            std::lock_guard guard(lock);
            arrivedAt.reset();
        }
        listening = true;
        player.arm();
        std::unique_lock guard(lock);
        // A click written while the stream had run dry is skipped by the server; it is played again.
        int tries = 1;
        while (!heard.wait_for(guard, std::chrono::seconds(1), [&] { return arrivedAt.has_value(); })) {
            if (++tries > 5) {
                break;
            }
            ++lost;
            player.arm();
        }
        if (!arrivedAt) {
            state.SkipWithError("no click arrived");
            break;
        }
        listening = false;
        const double total = std::chrono::duration<double>(*arrivedAt - player.writtenAt).count();
        state.SetIterationTime(std::max(total - player.playbackDelay, 0.0));
        totalSum += total;
        playbackSum += player.playbackDelay;
        guard.unlock();
        // The click's tail passes before the next one.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    audio->stop();
    const double n = static_cast<double>(state.iterations());
    if (n > 0) {
        state.counters["write_to_message_ms"] = totalSum / n * 1000;
        state.counters["playback_ms"] = playbackSum / n * 1000;
        state.counters["clicks_played_again"] = lost;
    }
}
BENCHMARK(SystemAudioAddedLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace
