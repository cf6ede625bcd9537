#!/usr/bin/env bash
# The longer fuzz run: builds the fuzz targets with clang (build/fuzz) and runs every target, or the ones
# named, for the given seconds each, all at once on every core:
#   bash scripts/fuzz.sh [seconds per target, default 600] [target…]   (targets as in fuzz/CMakeLists.txt)
# Each target starts from its seeds and the committed corpus (fuzz/corpus/<target>); what it finds is kept
# in build/fuzz/long/<target> (new inputs) and build/fuzz/findings/<target> (inputs that failed), with its
# output in build/fuzz/findings/<target>.log. Add a failing input to fuzz/corpus/<target> with its fix,
# and a regression test in the unit tests. FUZZ_JOBS=<n> runs n targets at a time (default: one a core).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-600}"
shift || true

bash scripts/install-deps.sh
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DKESTROVA_FUZZ=ON -DKESTROVA_TESTS=OFF
cmake --build build/fuzz -j "$(nproc)" --target kestrova-fuzz
build/fuzz/fuzz/kestrova-fuzz-seeds build/fuzz/fuzz/seeds

if [ $# -gt 0 ]; then
    targets=("$@")
else
    mapfile -t targets < <(find build/fuzz/fuzz -maxdepth 1 -name 'fuzz_*' -type f -executable -printf '%f\n' |
        sed 's/^fuzz_//' | sort)
fi
mkdir -p build/fuzz/long build/fuzz/findings
status=0
run() {
    local name="$1"
    mkdir -p "build/fuzz/long/$name" "build/fuzz/findings/$name"
    local folders=("build/fuzz/long/$name" "build/fuzz/fuzz/seeds/$name")
    [ -d "fuzz/corpus/$name" ] && folders+=("fuzz/corpus/$name")
    if "build/fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
        -artifact_prefix="build/fuzz/findings/$name/" -print_final_stats=1 "${folders[@]}" \
        >"build/fuzz/findings/$name.log" 2>&1; then
        echo "fuzz $name: clean"
    else
        echo "fuzz $name: FAILED (build/fuzz/findings/$name.log)"
        return 1
    fi
}
export -f run
export seconds
printf '%s\n' "${targets[@]}" | xargs -P "${FUZZ_JOBS:-$(nproc)}" -I{} bash -c 'run {}' || status=1
exit $status
