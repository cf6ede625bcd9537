#include "os/audio/PulseSoundOutput.h"
#include "tests/support/PulseServer.h"
#include "tests/support/SinkRecorder.h"
#include "viewer/audio/AudioPlayer.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using namespace kestrova;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int rate = 48000;
constexpr std::size_t blockFrames = 480; // the host sends about 10 ms a message
constexpr std::size_t clickFrames = 48;

std::vector<std::uint8_t> block(bool click) {
    std::vector<std::uint8_t> bytes(blockFrames * 4, 0);
    if (click) {
        for (std::size_t i = 0; i < clickFrames * 2; ++i) {
            bytes[i * 2] = 0x00;
            bytes[i * 2 + 1] = 0x70; // 0x7000: about 0.875 of full scale
        }
    }
    return bytes;
}

// The delay the viewer adds to the host's sound: from an audio message reaching the player to its first
// sample reaching the monitor of the sink the player plays into. A steady stream of silent 10 ms
// messages runs as in a session; each iteration sends one message that starts with a click. The figure
// includes the monitor's own fragments of 5 ms, as a recording of the sink would see it.
void BM_MessageToSink(benchmark::State& state) {
    auto server = test::PulseServer::start({"speakers"});
    if (!server) {
        state.SkipWithError("pulseaudio did not start");
        return;
    }
    std::mutex lock;
    std::condition_variable heard;
    std::optional<Clock::time_point> arrival;
    bool listening = false;
    auto recorder = test::SinkRecorder::start(server->address(), "speakers",
                                              [&](const float* samples, std::size_t frames) {
                                                  const auto now = Clock::now();
                                                  for (std::size_t k = 0; k < frames; ++k) {
                                                      if (samples[k * 2] > 0.5F) {
                                                          const std::lock_guard guard(lock);
                                                          if (listening && !arrival) {
                                                              arrival = now;
                                                              heard.notify_all();
                                                          }
                                                          return;
                                                      }
                                                  }
                                              });
    if (!recorder) {
        state.SkipWithError("the sink's monitor could not be recorded");
        return;
    }
    AudioPlayer player(std::make_unique<PulseSoundOutput>("kestrova bench", server->address()));
    player.configure(AudioFormat{rate, 2});

    std::atomic<bool> running{true};
    std::atomic<bool> clickWanted{false};
    std::atomic<Clock::rep> sentAt{0};
    std::thread feeder([&] {
        const auto silence = block(false);
        const auto click = block(true);
        auto next = Clock::now();
        while (running) {
            if (clickWanted.exchange(false)) {
                sentAt = Clock::now().time_since_epoch().count();
                player.enqueue(click);
            } else {
                player.enqueue(silence);
            }
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    });
    std::this_thread::sleep_for(500ms); // past the fade-in, the buffer settled on its target

    double buffered = 0;
    int missed = 0;
    for (auto _ : state) {
        {
            const std::lock_guard guard(lock);
            arrival.reset();
            listening = true;
        }
        clickWanted = true;
        std::unique_lock guard(lock);
        if (!heard.wait_for(guard, 2s, [&] { return arrival.has_value(); })) {
            ++missed;
            state.SetIterationTime(2);
            listening = false;
            continue;
        }
        listening = false;
        const auto sent = Clock::time_point(Clock::duration(sentAt.load()));
        state.SetIterationTime(std::chrono::duration<double>(*arrival - sent).count());
        guard.unlock();
        if (const auto status = player.status()) {
            buffered += status->bufferedMilliseconds;
        }
        std::this_thread::sleep_for(50ms); // the click has left the sink before the next one
    }
    running = false;
    feeder.join();
    const auto status = player.status();
    state.counters["player_buffer_ms"] =
        buffered / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["dropouts"] = status ? status->underruns : -1;
    state.counters["missed"] = missed;
}
BENCHMARK(BM_MessageToSink)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// The player's own cost for 10 ms of sound: one message taken in and one callback of the output, with the
// buffer on its target.
void BM_EnqueueAndRender480Frames(benchmark::State& state) {
    AudioPlayer player(nullptr);
    player.configure(AudioFormat{rate, 2});
    const auto sound = block(true);
    std::vector<float> out(blockFrames * 2);
    for (int i = 0; i < 4; ++i) {
        player.enqueue(sound);
    }
    for (auto _ : state) {
        player.enqueue(sound);
        player.render(blockFrames, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_EnqueueAndRender480Frames);

} // namespace
