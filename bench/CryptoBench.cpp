/*
 * Times the record cipher in both directions over several payload sizes, and the viewer's key
 * derivation in the handshake. Keys, payloads and sealed records are prepared outside the timed
 * work, so the figures cover the cryptographic calls themselves.
 */
#include "core/crypto/Handshake.h"
#include "core/crypto/RecordCipher.h"

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

namespace kestrova {
namespace {

const SymmetricKey benchKey{1, 2, 3, 4, 5, 6, 7, 8};
// Passed to both seal and open, so that the opener sees the same header the record was sealed
// with.
const std::uint8_t benchHeader[8] = {4, 1, 0, 0, 0, 0, 0, 0};

// Sealing a frame-sized payload into a reused output buffer, as a send does.
void sealRecord(benchmark::State& state) {
    const std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    RecordCipher sealer(benchKey);
    std::vector<std::uint8_t> out;
    out.reserve(payload.size() + RecordCipher::tagSize);
    for (auto _ : state) {
        // Clearing keeps the capacity reserved above, so the output buffer does not have to be
        // allocated anew in each pass.
        out.clear();
        sealer.seal(payload, benchHeader, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(sealRecord)->Arg(64)->Arg(64 << 10)->Arg(4 << 20);

void openRecord(benchmark::State& state) {
    const std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    const std::size_t records = 1024;
    RecordCipher sealer(benchKey);
    std::vector<std::vector<std::uint8_t>> sealed(records);
    for (auto& record : sealed) {
        sealer.seal(payload, benchHeader, record);
    }
    // A fresh opener per pass: records only open in the order they were sealed.
    std::size_t next = records;
    std::unique_ptr<RecordCipher> opener;
    for (auto _ : state) {
        if (next == records) {
            state.PauseTiming();
            opener = std::make_unique<RecordCipher>(benchKey);
            next = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(opener->open(sealed[next++], benchHeader));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// Stops at 1 MiB where sealRecord goes to 4 MiB: all 1024 sealed records are held at once, which
// already takes over 1 GiB at this size.
BENCHMARK(openRecord)->Arg(64)->Arg(64 << 10)->Arg(1 << 20);

void handshakeKeys(benchmark::State& state) {
    const X25519PrivateKey identity = X25519PrivateKey::generate();
    const X25519PrivateKey ephemeral = X25519PrivateKey::generate();
    // Only the public halves of the peer's keys are kept, and all key generation happens before
    // the loop, so an iteration is one viewerKeys call.
    const Handshake::Offer peer{X25519PrivateKey::generate().publicKey(),
                                X25519PrivateKey::generate().publicKey()};
    for (auto _ : state) {
        benchmark::DoNotOptimize(Handshake::viewerKeys(identity, ephemeral, peer));
    }
}
BENCHMARK(handshakeKeys);

} // namespace
} // namespace kestrova
