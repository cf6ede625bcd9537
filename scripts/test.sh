#!/usr/bin/env bash
# The test command: on a fresh Debian 12 machine (as root) installs what is needed, checks the format,
# builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer, runs them, and builds the
# benchmarks in Release. Extra arguments go to ctest (for example: -L wire).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs="$(nproc)"

bash scripts/install-deps.sh

echo "== format"
git ls-files -z -- '*.h' '*.cpp' | xargs -0 -r clang-format --dry-run --Werror

echo "== layering"
bash scripts/check-layering.sh

echo "== build (asan+ubsan)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTROVA_SANITIZE=ON -DKESTROVA_TESTS=ON \
    -DKESTROVA_TEST_UPDATE_KEY=ON
cmake --build build/asan -j "$jobs"

echo "== build benchmarks (release)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF -DKESTROVA_BENCH=ON
cmake --build build/release -j "$jobs"

echo "== tests"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir build/asan --output-on-failure -j "$jobs" "$@"
