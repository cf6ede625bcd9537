#!/usr/bin/env bash
# Ours beside two VNC servers that scrape an X screen (x0vncserver and x11vnc, both shown by TigerVNC's
# viewer), one after the other on the same pair of X servers, clips and processor pinning: the host side
# (our host program or the VNC server) on HOST_CORES, the viewer on VIEWER_CORES, the X servers, sound
# servers and the measuring program on OTHER_CORES. Prints each system's figures, then ours as a ratio of
# each peer's. Needs root (Xorg with the dummy driver and the private network namespace, as the end-to-end
# test does); installs the peers with apt-get.
#
#   sudo bash bench/side-by-side.sh            (KESTROVA_HOST_CORES=0-2 KESTROVA_VIEWER_CORES=3-5
#                                               KESTROVA_OTHER_CORES=6-7 by default)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
host_cores="${KESTROVA_HOST_CORES:-0-2}"
viewer_cores="${KESTROVA_VIEWER_CORES:-3-5}"
other_cores="${KESTROVA_OTHER_CORES:-6-7}"

peers=(tigervnc-scraping-server x11vnc tigervnc-viewer x11-xserver-utils)
missing=0
for package in "${peers[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing=1
done
if [ "$missing" = 1 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${peers[@]}" >/dev/null ||
        { apt-get update >/dev/null && apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 \
            "${peers[@]}" >/dev/null; }
fi

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF -DKESTROVA_BENCH=ON >/dev/null
cmake --build build/release -j "$(nproc)" --target side_by_side_bench

results="$(mktemp)"
trap 'rm -f "$results"' EXIT
for peer in ours x0vncserver x11vnc; do
    echo "== $peer"
    if taskset -c "$other_cores" build/release/bench/side_by_side_bench "$peer" "$host_cores" "$viewer_cores" |
        tee -a "$results"; then
        :
    else
        echo "$peer did not complete" >&2
    fi
done

# "result <peer> name=value..." lines into a table, then ours over each peer.
awk '
$1 == "result" {
    peer = $2; peers[++n] = peer
    for (i = 3; i <= NF; ++i) { split($i, kv, "="); value[peer, kv[1]] = kv[2] }
}
END {
    split("scrollShown insetShown changeMedian changeP95 viewerCpuScroll viewerCpuInset hostCpuScroll", names, " ")
    split("full-screen scroll: pictures shown/s (higher is better)|video inset: pictures shown/s (higher is better)|64x64 change to first appearance: median ms (lower is better)|64x64 change to first appearance: p95 ms (lower is better)|viewer CPU per shown picture, scroll: ms (lower is better)|viewer CPU per shown picture, inset: ms (lower is better)|host CPU per shown picture, scroll: ms (lower is better)", labels, "|")
    printf "\n%-66s", "1920x1080"
    for (p = 1; p <= n; ++p) printf " %12s", peers[p]
    printf "   ours / peer\n"
    for (k = 1; k <= 7; ++k) {
        printf "%-66s", labels[k]
        for (p = 1; p <= n; ++p) printf " %12s", value[peers[p], names[k]]
        for (p = 1; p <= n; ++p) {
            if (peers[p] == "ours" || !(("ours", names[k]) in value)) continue
            other = value[peers[p], names[k]] + 0
            if (other > 0) printf "   %.2f of %s", value["ours", names[k]] / other, peers[p]
        }
        printf "\n"
    }
}' "$results"
