#!/usr/bin/env bash
# The test command: on a fresh Debian 12 machine (as root) installs what is needed, checks the format,
# builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer and runs them; builds the tests
# and the benchmarks in Release and runs the tests there too; builds the concurrent areas (dispatch,
# channel and the network, packing, decoding, capture, server, pipeline, controller, displays, sound)
# with ThreadSanitizer and runs their tests; builds the fuzz targets with clang and runs each a short,
# fixed number of times (ctest label fuzz). Extra arguments go to the first ctest (for example: -L wire);
# with them, the Release tests and the ThreadSanitizer and fuzz stages are left out.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs="$(nproc)"
# The areas whose tests also run under ThreadSanitizer (ctest labels; each has a tests-<label> target).
tsan_labels=(dispatch channel packing decoding capture server pipeline controller displays audio)

bash scripts/install-deps.sh

# What a sanitizer's or the fuzzer's report needs of debug information is the line tables, which cost far
# less to write and to link than the whole; lld links the many test programs in a fraction of ld's time.
# On a two-core machine the builds are most of the run.
lines_only=(-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)
lld=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
    -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)

stage() {
    echo "== $1"
    stage_start=$SECONDS
}
stage_done() {
    echo "== $1 took $((SECONDS - stage_start)) s"
}

stage "format"
git ls-files -z -- '*.h' '*.cpp' | xargs -0 -r clang-format --dry-run --Werror

stage "layering"
bash scripts/check-layering.sh

stage "build (asan+ubsan)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTROVA_SANITIZE=ON -DKESTROVA_TESTS=ON \
    -DKESTROVA_TEST_UPDATE_KEY=ON "${lines_only[@]}" "${lld[@]}"
cmake --build build/asan -j "$jobs"
stage_done "build (asan+ubsan)"

# One build serves both: the tests must build at -O3 too, and the benchmarks run from here.
stage "build (release: tests and benchmarks)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=ON -DKESTROVA_BENCH=ON \
    "${lld[@]}"
cmake --build build/release -j "$jobs"
stage_done "build (release: tests and benchmarks)"

stage "tests"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir build/asan --output-on-failure -j "$jobs" "$@"
stage_done "tests"
[ $# -eq 0 ] || exit 0

# Cheap (under a minute; the end-to-end test runs once, above), and the optimiser and an allocator without quarantine find what Debug does not.
stage "tests (release)"
ctest --test-dir build/release --output-on-failure -j "$jobs" -LE e2e
stage_done "tests (release)"

stage "build (tsan: ${tsan_labels[*]})"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTROVA_TESTS=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1 -Wno-tsan" -DCMAKE_C_FLAGS="-fsanitize=thread -O1" \
    "${lines_only[@]}" "${lld[@]}"
cmake --build build/tsan -j "$jobs" --target "${tsan_labels[@]/#/tests-}"
stage_done "build (tsan)"

stage "tests (tsan)"
labels="$(IFS='|'; echo "^(${tsan_labels[*]})\$")"
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan-suppressions.txt}" \
    ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L "$labels"
stage_done "tests (tsan)"

stage "build (fuzz targets, clang)"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DKESTROVA_FUZZ=ON -DKESTROVA_TESTS=OFF \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" "${lld[@]}"
cmake --build build/fuzz -j "$jobs" --target kestrova-fuzz
stage_done "build (fuzz)"

stage "fuzz (short runs)"
ctest --test-dir build/fuzz --output-on-failure -j "$jobs" -L fuzz
stage_done "fuzz (short runs)"
