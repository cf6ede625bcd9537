/*
 * Measures the BC7 encoder at three scales: single blocks of one kind of content, all blocks of a
 * picture on one thread, and whole frames through BC7Encoder on a thread pool. Pools and pictures
 * are built on first use and kept in static caches, so repeated calls and rows with the same
 * arguments share them. The frame benchmarks encode one picture before the timed loop, and what
 * they pass inside it decides the work: alternating twins change the content, while repeating one
 * picture keeps it still.
 */
#include "host/capture/BC7Encoder.h"
#include "host/capture/BC7Kernel.h"
#include "host/capture/BC7Reference.h"
#include "os/dispatch/ThreadPool.h"
#include "tests/support/TestPictures.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>

#include <benchmark/benchmark.h>

namespace kestrova {
namespace {

using test::TestPicture;

// Blocks of one kind, cut from generated pictures.
enum BlockKind { kFlat, kTwoColour, kGradient, kText, kPhoto, kNoise };

// The seed depends on the kind alone, so both encoders measured on a kind get the same 1024
// blocks.
std::vector<BC7Texels> blocksOfKind(int kind) {
    test::TestRandom rng(static_cast<std::uint64_t>(kind) + 1);
    std::vector<BC7Texels> blocks(1024);
    for (BC7Texels& t : blocks) {
        const std::uint32_t a = rng.colour();
        const std::uint32_t b = rng.colour();
        for (std::size_t k = 0; k < 16; ++k) {
            switch (kind) {
            case kFlat:
                t[k] = a;
                break;
            case kTwoColour:
                // Whatever k is, exactly one of the draws 0, 1 and 2 makes the sum divisible by 3,
                // so about a third of the texels take a and the rest b.
                t[k] = ((k + static_cast<std::size_t>(rng.below(3))) % 3 == 0) ? a : b;
                break;
            case kGradient:
                // Column plus row runs from 0 to 6, so the blend weight climbs diagonally from 0
                // at texel 0 to 252 at texel 15.
                t[k] = test::mix(a, b, static_cast<int>((k % 4 + k / 4) * 42));
                break;
            case kText:
                t[k] = rng.below(3) == 0 ? a : (rng.below(2) == 0 ? b : test::mix(a, b, 40 + rng.below(170)));
                break;
            case kPhoto:
                // The weight rises in texel order from 0 to 225; then one draw per texel flips the
                // same low three bits in each of the three low bytes, which adds grain without
                // touching the top byte.
                t[k] = test::mix(a, b, static_cast<int>(k * 15)) ^
                       static_cast<std::uint32_t>(rng.below(8) * 0x010101);
                break;
            default:
                t[k] = rng.colour();
                break;
            }
        }
    }
    return blocks;
}

// Cycles through the blocks so that no single one decides the figure. An iteration encodes one
// block, so items are blocks here, whereas BM_PictureBlocks counts pixels.
void blockKind(benchmark::State& state, BC7Block (*encode)(const BC7Texels&)) {
    const std::vector<BC7Texels> blocks = blocksOfKind(static_cast<int>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encode(blocks[i++ % blocks.size()]));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    // Indexed by the benchmark's argument, so the order must follow BlockKind. A kind added there
    // needs a name here and has to lie within the DenseRange bounds below.
    static const char* const names[] = {"flat", "two colours", "gradient", "text", "photo", "noise"};
    state.SetLabel(names[state.range(0)]);
}

void BM_Block(benchmark::State& state) {
    blockKind(state, encodeBC7);
}
void BM_BlockStraight(benchmark::State& state) {
    blockKind(state, BC7Reference::encodeBlock);
}
BENCHMARK(BM_Block)->DenseRange(kFlat, kNoise);
BENCHMARK(BM_BlockStraight)->DenseRange(kFlat, kNoise);

// Every block of a 1920 x 1080 desktop or photo picture, encoded on one thread. Args: photo (0/1), path
// (0 today's kernel block by block, 1 plain, 2 AVX2 lanes, 3 AVX-512 lanes). Compare items per second of
// the rows of one run.
void BM_PictureBlocks(benchmark::State& state) {
    const bool photo = state.range(0) != 0;
    static std::map<bool, std::vector<BC7Texels>> cache;
    // Filled on the first call for each sort of picture. The library may call this function
    // several times while it settles on an iteration count, and the later calls reuse the texels.
    std::vector<BC7Texels>& texels = cache[photo];
    if (texels.empty()) {
        const TestPicture picture =
            photo ? test::photoPicture(1920, 1080, 1) : test::uiPicture(1920, 1080, 1);
        for (int by = 0; by < 1080 / 4; ++by) {
            for (int bx = 0; bx < 1920 / 4; ++bx) {
                BC7Texels t{};
                for (std::size_t i = 0; i < 16; ++i) {
                    // Texel i lies in row i / 4 and column i % 4 of its block. For by = 1, bx = 2,
                    // i = 5 that is row 5, column 9 of the picture, index 5 * 1920 + 9 = 9609.
                    t[i] = picture.pixels[static_cast<std::size_t>((by * 4 + static_cast<int>(i / 4)) * 1920 +
                                                                   bx * 4 + static_cast<int>(i % 4))];
                }
                texels.push_back(t);
            }
        }
    }
    std::vector<BC7Block> blocks(texels.size());
    const int path = static_cast<int>(state.range(1));
    // Entry 0 only keeps the indices in step with the argument: path 0 skips the availability
    // check and calls encodeBC7 directly, so it never reads this table.
    const BC7Path paths[] = {BC7Path::plain, BC7Path::plain, BC7Path::avx2, BC7Path::avx512};
    if (path > 0 && !bc7PathAvailable(paths[path])) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    for (auto _ : state) {
        if (path == 0) {
            for (std::size_t i = 0; i < texels.size(); ++i) {
                blocks[i] = encodeBC7(texels[i]);
            }
        } else {
            encodeBC7Blocks(paths[path], texels, blocks);
        }
        benchmark::DoNotOptimize(blocks.data());
    }
    // 480 x 270 blocks of 16 texels make 2,073,600 pixels a pass, the whole picture.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texels.size() * 16));
    static const char* const names[] = {"today's kernel", "plain", "avx2 lanes", "avx512 lanes"};
    state.SetLabel(std::string(photo ? "photo, " : "desktop, ") + names[path] + " (items: pixels)");
}
BENCHMARK(BM_PictureBlocks)->ArgsProduct({{0, 1}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);

// Keeps one pool per thread count for the life of the process, so encoders with the same count
// share its threads and starting them stays out of the timed loops. Pass the argument through
// threadsOf first, since 0 stands for the default count there and not here.
std::shared_ptr<ThreadPool> pool(int threads) {
    static std::map<int, std::shared_ptr<ThreadPool>> pools;
    auto& p = pools[threads];
    if (!p) {
        p = std::make_shared<ThreadPool>(threads);
    }
    return p;
}

int threadsOf(std::int64_t arg) {
    return arg == 0 ? ThreadPool::defaultThreadCount() : static_cast<int>(arg);
}

// A picture and its twin with the lowest blue bit of every pixel flipped: the same content to encode, but
// no block is unchanged, so alternating the two defeats the skip of unchanged blocks.
struct Pair {
    TestPicture a;
    TestPicture b;
};

// The reference stays valid while other sizes are added, because std::map does not move its
// elements. Only a freshly inserted entry is filled, so each picture is generated once.
const Pair& picturePair(bool photo, int width, int height) {
    static std::map<std::tuple<bool, int, int>, Pair> cache;
    auto [it, fresh] = cache.try_emplace({photo, width, height});
    if (fresh) {
        it->second.a = photo ? test::photoPicture(width, height, 1) : test::uiPicture(width, height, 1);
        it->second.b = it->second.a;
        for (auto& w : it->second.b.pixels) {
            w ^= 1U;
        }
    }
    return it->second;
}

// Args: photo (0/1), width, height, threads (0 = all), speed-ups (0/1).
void BM_FullFrame(benchmark::State& state) {
    const int width = static_cast<int>(state.range(1));
    const int height = static_cast<int>(state.range(2));
    const Pair& pair = picturePair(state.range(0) != 0, width, height);
    BC7Encoder encoder(pool(threadsOf(state.range(3))), {.speedUps = state.range(4) != 0});
    encoder.configure(width, height);
    // A stream's first pass also touches its new buffers' pages for the first time; measure the passes
    // after it.
    encoder.encode(pair.b.view(), std::nullopt);
    // The pass above encoded b, so the loop has to begin with a; beginning with b would hand the
    // encoder the picture it has just seen.
    bool odd = false;
    for (auto _ : state) {
        encoder.setForceFull(true);
        benchmark::DoNotOptimize(encoder.encode((odd ? pair.b : pair.a).view(), std::nullopt));
        odd = !odd;
    }
    state.SetLabel(std::string(state.range(0) != 0 ? "photo" : "ui") +
                   (state.range(4) != 0 ? "" : " straight"));
}

// Three rows for each picture and size: one thread and all threads with the speed-ups, then all
// threads without them. That makes 12 rows, with no single-threaded row for the straight encoder.
void fullFrameArgs(benchmark::internal::Benchmark* b) {
    for (int photo : {0, 1}) {
        for (auto [w, h] : {std::pair{1920, 1080}, std::pair{5120, 2880}}) {
            for (int threads : {1, 0}) {
                b->Args({photo, w, h, threads, 1});
            }
            b->Args({photo, w, h, 0, 0});
        }
    }
}
// Real time, because by default the library reports the calling thread's CPU time, which leaves
// out the work done on the pool's threads.
BENCHMARK(BM_FullFrame)->Apply(fullFrameArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// Args: tiles changed, speed-ups. A 5K UI picture of which that many tiles change every frame.
void BM_DirtyTiles(benchmark::State& state) {
    const Pair& pair = picturePair(false, 5120, 2880);
    BC7Encoder encoder(pool(ThreadPool::defaultThreadCount()), {.speedUps = state.range(1) != 0});
    encoder.configure(5120, 2880);
    encoder.encode(pair.a.view(), std::nullopt);
    std::vector<std::uint32_t> tiles;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        // The step of 37 spreads the changes over the picture: 0, 37, 74 and so on. The largest
        // product is 129 * 37 = 4773, and the remainder keeps every index below the tile count.
        tiles.push_back(static_cast<std::uint32_t>((i * 37) % encoder.tileCount()));
    }
    // The mirror image of BM_FullFrame: a was encoded last, so b comes first. The twins differ in
    // every pixel, but only the listed tiles are passed as changed.
    bool odd = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            encoder.encode((odd ? pair.b : pair.a).view(), std::span<const std::uint32_t>(tiles)));
        odd = !odd;
    }
    state.SetLabel(state.range(1) != 0 ? "" : "straight");
}
BENCHMARK(BM_DirtyTiles)->ArgsProduct({{1, 16, 130}, {1, 0}})->Unit(benchmark::kMicrosecond)->UseRealTime();

// The once-a-second full pass over a still 5K screen. Args: threads (0 = all), speed-ups.
void BM_StillFullPass(benchmark::State& state) {
    const Pair& pair = picturePair(false, 5120, 2880);
    BC7Encoder encoder(pool(threadsOf(state.range(0))), {.speedUps = state.range(1) != 0});
    encoder.configure(5120, 2880);
    // Gives the encoder an earlier picture to compare with, so that the timed passes all meet
    // unchanged content. Unlike BM_FullFrame, this benchmark does not call setForceFull.
    encoder.encode(pair.a.view(), std::nullopt);
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder.encode(pair.a.view(), std::nullopt));
    }
    state.SetLabel(state.range(1) != 0 ? "" : "straight");
}
BENCHMARK(BM_StillFullPass)
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The yardstick for the still pass: a memcmp of the same 5K picture against a copy of it, cut into bands of
// rows over the same pool. Args: threads (0 = all).
void BM_StillFrameMemcmp(benchmark::State& state) {
    const TestPicture& picture = picturePair(false, 5120, 2880).a;
    const std::vector<std::uint32_t> copy = picture.pixels;
    const std::shared_ptr<ThreadPool> threads = pool(threadsOf(state.range(0)));
    const std::size_t bytes = copy.size() * 4;
    const std::size_t bands = static_cast<std::size_t>(threads->threadCount()) * 16;
    // Atomic because bands on different threads may add to it. Relaxed order is enough for a bare
    // count, and reading it after each pass keeps the comparisons from being optimised away.
    std::atomic<int> differing{0};
    for (auto _ : state) {
        threads->run(bands, [&](std::size_t band) {
            // Each band ends where the next begins and the last ends at bytes, so rounding leaves
            // neither gap nor overlap. A thread count of 1 gives 16 bands of 3,686,400 bytes, or
            // 180 rows each.
            const std::size_t begin = bytes * band / bands;
            const std::size_t end = bytes * (band + 1) / bands;
            const auto* a = reinterpret_cast<const std::uint8_t*>(picture.pixels.data());
            const auto* b = reinterpret_cast<const std::uint8_t*>(copy.data());
            if (std::memcmp(a + begin, b + begin, end - begin) != 0) {
                differing.fetch_add(1, std::memory_order_relaxed);
            }
        });
        benchmark::DoNotOptimize(differing.load());
    }
    state.SetLabel(std::to_string(threads->threadCount()) + " threads");
}
BENCHMARK(BM_StillFrameMemcmp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace kestrova
