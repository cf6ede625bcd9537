#include "core/messages/FrameCodec.h"
#include "core/messages/StreamConfig.h"
#include "host/capture/FramePacker.h"
#include "os/dispatch/ThreadPool.h"
#include "tests/fakes/FakeTileSource.h"
#include "viewer/decoding/FrameDecoder.h"

#include <cstring>
#include <memory>
#include <numeric>
#include <random>

#include <benchmark/benchmark.h>

namespace {

using namespace kestrova;

const StreamConfig fiveK{5120, 2880, 1, StreamColour::displayP3}; // 80 × 45 = 3600 tiles

enum Content { compressible = 0, incompressible = 1 };

// Blocks of 16 bytes, about two in three of one flat colour per tile and the rest detail (text, edges)
// that LZ4 cannot shorten: roughly how a desktop's BC7 blocks look.
void fillDesktopLike(test::FakeTileSource& tiles, std::uint32_t index) {
    std::mt19937 random(index);
    std::uint8_t flat[16];
    for (auto& byte : flat) {
        byte = static_cast<std::uint8_t>(random());
    }
    std::uint8_t* out = tiles.tile(index);
    for (std::size_t block = 0; block < tiles.tileSize() / 16; ++block) {
        const bool detail = random() % 3 == 0;
        for (std::size_t i = 0; i < 16; ++i) {
            out[block * 16 + i] = detail ? static_cast<std::uint8_t>(random()) : flat[i];
        }
    }
}

// A whole 5K grid of tiles: desktop-like (flat areas and repetitive detail) or noise.
const test::FakeTileSource& source(TileFormat format, Content content) {
    static std::unique_ptr<test::FakeTileSource> cached[2][2];
    auto& slot = cached[format == TileFormat::bc7 ? 0 : 1][content];
    if (!slot) {
        slot = std::make_unique<test::FakeTileSource>(format, 3600);
        for (std::uint32_t t = 0; t < 3600; ++t) {
            if (content == incompressible) {
                slot->fillRandom(t, t);
            } else {
                fillDesktopLike(*slot, t);
            }
        }
    }
    return *slot;
}

ParallelFor& threads(std::int64_t count) {
    static ThreadPool one(1);
    static ThreadPool eight(8);
    return count == 1 ? static_cast<ParallelFor&>(one) : eight;
}

std::vector<std::uint32_t> firstTiles(std::uint32_t count) {
    std::vector<std::uint32_t> tiles(count);
    std::iota(tiles.begin(), tiles.end(), 0U);
    return tiles;
}

struct Shape {
    MessageType type;
    TileFormat format;
    std::uint32_t tiles;
};

// Arguments: 0 full BC7 frame / 1 refine of 64 exact tiles; content; compression; threads.
Shape shape(std::int64_t which) {
    return which == 0 ? Shape{MessageType::frame, TileFormat::bc7, 3600}
                      : Shape{MessageType::refine, TileFormat::bgra, 64};
}

void pack(benchmark::State& state) {
    const Shape s = shape(state.range(0));
    const auto& tiles = source(s.format, static_cast<Content>(state.range(1)));
    const bool compress = state.range(2) != 0;
    FramePacker packer(threads(state.range(3)));
    const std::vector<std::uint32_t> list = firstTiles(s.tiles);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto message = packer.pack(s.type, s.format, 1, list, tiles, compress);
        bytes = message.size();
        benchmark::DoNotOptimize(message.data());
    }
    state.SetBytesProcessed(state.iterations() * s.tiles * s.format.bytes);
    state.counters["message_MB"] = static_cast<double>(bytes) / 1e6;
}

void decode(benchmark::State& state) {
    const Shape s = shape(state.range(0));
    const auto& tiles = source(s.format, static_cast<Content>(state.range(1)));
    ParallelFor& parallel = threads(state.range(3));
    FramePacker packer(parallel);
    const auto message = packer.pack(s.type, s.format, 1, firstTiles(s.tiles), tiles, state.range(2) != 0);
    const std::span payload = std::span(message).subspan(8);
    BufferPool pool;
    for (auto _ : state) {
        DecodedFrame frame = FrameDecoder::decodeTiles(payload, s.format, fiveK, pool, parallel);
        benchmark::DoNotOptimize(frame.buffer->pointer());
        pool.give(std::move(frame.buffer));
    }
    state.SetBytesProcessed(state.iterations() * s.tiles * s.format.bytes);
}

void shapes(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"exact", "noise", "lz4", "threads"});
    for (const int which : {0, 1}) {
        for (const int content : {compressible, incompressible}) {
            for (const int compress : {1, 0}) {
                for (const int count : {1, 8}) {
                    bench->Args({which, content, compress, count});
                }
            }
        }
    }
    bench->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The yardstick for packing with LZ4 off: one plain copy of as many bytes as the full 5K frame message, into
// a buffer that already exists, on one thread and split over eight. Run with the packing benchmarks, the
// ratio to `pack/exact:0/noise:*/lz4:0/threads:8` is taken in one run.
void memcpyPayload(benchmark::State& state) {
    const std::size_t bytes = FrameCodec::fixedHeaderSize + 8 + 3600 * (4 + 4096) + 4 * 113;
    const std::vector<std::uint8_t> from(bytes, 0x5A);
    std::vector<std::uint8_t> to(bytes, 0);
    ParallelFor& parallel = threads(state.range(0));
    const std::size_t parts = static_cast<std::size_t>(parallel.threadCount());
    for (auto _ : state) {
        parallel.run(parts, [&](std::size_t part) {
            const std::size_t begin = bytes * part / parts;
            const std::size_t end = bytes * (part + 1) / parts;
            std::memcpy(to.data() + begin, from.data() + begin, end - begin);
        });
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 3600 * 4096);
    // The same counter as the packing runs, so that reports with runs mixed keep one set of columns.
    state.counters["message_MB"] = static_cast<double>(bytes) / 1e6;
}

BENCHMARK(pack)->Apply(shapes);
BENCHMARK(memcpyPayload)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(decode)->Apply(shapes);

} // namespace
