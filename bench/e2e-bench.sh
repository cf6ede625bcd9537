#!/usr/bin/env bash
# End-to-end benchmarks: builds both programs and bench/EndToEndBench.cpp in Release and runs them inside a
# private network namespace (needs root, as the end-to-end test does). Prints each figure beside a limit
# measured in the same run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF -DKESTROVA_BENCH=ON >/dev/null
cmake --build build/release -j "$(nproc)" --target e2e_bench
exec build/release/bench/e2e_bench
