/*
 * Times the wire code in memory, with no network: a Hello encoded and decoded, and a 128 KiB chunk
 * compressed and decompressed with LZ4. Both LZ4 runs take the same bytes from chunk() and
 * allocate their buffers before the timed loop.
 */
#include "core/messages/ByteReader.h"
#include "core/messages/Hello.h"
#include "core/messages/LZ4.h"

#include <vector>

#include <benchmark/benchmark.h>

namespace {

using kestrova::Hello;

void helloRoundTrip(benchmark::State& state) {
    const Hello hello{1, 5120, 2880, 2, 597, 336, "iMac", kestrova::ViewerFeatures(std::uint8_t{0x7F}), 12};
    for (auto _ : state) {
        benchmark::DoNotOptimize(Hello::decode(hello.encoded()));
    }
}
BENCHMARK(helloRoundTrip);

// One raw chunk of BC7-like data: the unit the packer compresses and the viewer decodes.
std::vector<std::uint8_t> chunk() {
    std::vector<std::uint8_t> raw(131072);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Each 16 bytes start with four of 0x40, which repeat; the others are bits 24 to 31 of the
        // product, so byte 4 is 0x78.
        raw[i] = static_cast<std::uint8_t>((i % 16 < 4) ? 0x40 : (i * 2654435761U) >> 24);
    }
    return raw;
}

void lz4CompressChunk(benchmark::State& state) {
    const auto raw = chunk();
    // One byte short of the input, 131071, so only output smaller than the raw chunk fits.
    std::vector<std::uint8_t> packed(raw.size() - 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            kestrova::LZ4::compress(raw.data(), raw.size(), packed.data(), packed.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(lz4CompressChunk);

void lz4DecompressChunk(benchmark::State& state) {
    const auto raw = chunk();
    std::vector<std::uint8_t> packed(raw.size() - 1);
    // Compressed once, outside the loop, so that decompression alone is timed.
    const std::size_t size = kestrova::LZ4::compress(raw.data(), raw.size(), packed.data(), packed.size());
    std::vector<std::uint8_t> out(raw.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrova::LZ4::decompress(packed.data(), size, out.data(), out.size()));
    }
    // The rate counts raw bytes, as in compression, which makes the two comparable.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(lz4DecompressChunk);

} // namespace
