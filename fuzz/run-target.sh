#!/usr/bin/env bash
# Runs one fuzz target over its seeds and committed corpus: run-target.sh <target> <scratch folder>
# <seed folder> <corpus folder> [libFuzzer options…]. What the run finds goes to the scratch folder
# (emptied first), never into the committed corpus; a missing seed or corpus folder is skipped.
set -euo pipefail
target="$1" scratch="$2" seeds="$3" corpus="$4"
shift 4
rm -rf "$scratch"
mkdir -p "$scratch"
folders=("$scratch")
for folder in "$seeds" "$corpus"; do
    [ -d "$folder" ] && folders+=("$folder")
done
# A fixed seed and one process keep the run the same every time.
exec "$target" -seed=1 -artifact_prefix="$scratch/" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 "$@" "${folders[@]}"
