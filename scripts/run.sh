#!/usr/bin/env bash
# The run command: on a fresh Debian 12 machine installs what is missing, builds both programs in Release
# and runs the system.
#
# With an X11 desktop (DISPLAY set, not a Wayland session) the host runs on that desktop and adds its
# virtual monitor beside your screens, and the viewer shows it in a window on the same desktop, connected
# over loopback. The first time, the viewer shows a six-digit code: type it into the host's prompt.
# Stop both with Ctrl+C.
#
# Without one (a server, CI) it runs headless, which needs root: a private Xorg with the dummy driver for
# the host (its screen can grow), a private Xvfb for the viewer, a sound server for each, the two paired
# ahead through their key and settings files. It draws a test picture on the host's new monitor, writes a
# screenshot of the viewer's screen and the tail of both logs, and stops everything it started.
#
#   bash scripts/run.sh              the mode that fits this session
#   bash scripts/run.sh --headless   headless even on a desktop
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo="$(pwd)"

mode=desktop
if [ "${1:-}" = "--headless" ]; then
    mode=headless
elif [ -z "${DISPLAY:-}" ]; then
    echo "No DISPLAY: running headless."
    mode=headless
elif [ "${XDG_SESSION_TYPE:-}" = "wayland" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "This is a Wayland session, which Kestrova does not support (X11 only): running headless instead."
    mode=headless
fi
if [ "$mode" = headless ] && [ "$(id -u)" -ne 0 ]; then
    echo "Headless mode needs root: it starts its own Xorg server with the dummy driver. Run: sudo bash scripts/run.sh" >&2
    exit 1
fi

bash scripts/install-deps.sh

echo "== build (release)"
build="$repo/build/release"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF -DKESTROVA_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrova kestrova-viewer kestrova-prepair kestrova-screens
host_program="$(find "$build/host" -type f -name kestrova -perm -u+x | head -n 1)"
viewer_program="$build/viewer/app/kestrova-viewer"
[ -x "$host_program" ] || { echo "The host program was not built" >&2; exit 1; }

started=()
cleanup() {
    local pid
    # Newest first: the programs before the servers they use.
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do
        pid="${started[$i]}"
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ "$mode" = desktop ]; then
    echo "== running on $DISPLAY"
    echo "The host adds a monitor beside your screens; the viewer shows it in a window. Ctrl+C stops both."
    "$host_program" &
    started+=($!)
    # The viewer's own sound would play into the host's capture sink on this same machine and come back as
    # an echo, so it stays silent here.
    "$viewer_program" -windowed YES -host 127.0.0.1 -audio NO &
    started+=($!)
    wait -n "${started[@]}" || true
    exit 0
fi

run="$(mktemp -d /tmp/kestrova-run.XXXXXX)"
chmod 0755 "$run"
echo "== headless run in $run"
width=1280
height=800
port=47810

# Starts an X server with -displayfd and sets x_display to its display; bounded for a loaded machine.
start_x() {
    local name="$1"
    shift
    "$@" -displayfd 3 3>"$run/$name.display" >"$run/$name.log" 2>&1 &
    started+=($!)
    for _ in $(seq 1 600); do
        if grep -q '^[0-9]' "$run/$name.display" 2>/dev/null; then
            x_display=":$(head -n 1 "$run/$name.display" | tr -d '\n')"
            return 0
        fi
        sleep 0.1
    done
    echo "$name did not start; its log: $run/$name.log" >&2
    return 1
}

for who in host viewer; do
    for folder in config data state cache runtime; do
        mkdir -p "$run/$who/$folder"
        chmod 0700 "$run/$who/$folder"
    done
done
mkdir -p "$run/xorg.conf.d"
cat >"$run/xorg.conf" <<'CONF'
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoAddGPU" "false"
    Option "DontVTSwitch" "true"
EndSection
Section "Device"
    Identifier "Card"
    Driver "dummy"
    VideoRam 1048576
EndSection
Section "Monitor"
    Identifier "Monitor"
    HorizSync 5.0-1000.0
    VertRefresh 5.0-200.0
EndSection
Section "Screen"
    Identifier "Screen"
    Device "Card"
    Monitor "Monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Modes "1024x768"
        Virtual 8192 4096
    EndSubSection
EndSection
CONF
start_x xorg /usr/lib/xorg/Xorg -config "$run/xorg.conf" -configdir "$run/xorg.conf.d" \
    -logfile "$run/xorg.log" -noreset -nolisten tcp -sharevts -novtswitch
host_display="$x_display"
start_x xvfb Xvfb -screen 0 "${width}x${height}x24" -nolisten tcp -noreset
viewer_display="$x_display"
# The viewer's screen has no colour profile, as most X screens have none: the viewer offers sRGB for it and
# the host streams its monitor's values as they are, so the screenshot is the picture pixel for pixel.
echo "host on Xorg $host_display, viewer on Xvfb $viewer_display"

# A sound server for each program, so that what the viewer plays is never what the host captures.
start_pulse() {
    local who="$1" sink="$2"
    local folder="$run/$who/pulse"
    mkdir -p "$folder"
    chmod 0700 "$folder"
    cat >"$folder/start.pa" <<PA
load-module module-native-protocol-unix socket=$folder/native auth-anonymous=1
load-module module-null-sink sink_name=$sink rate=48000
set-default-sink $sink
PA
    env -i PATH="$PATH" HOME="$folder" XDG_RUNTIME_DIR="$folder" XDG_CONFIG_HOME="$folder/config" \
        XDG_STATE_HOME="$folder/state" DBUS_SESSION_BUS_ADDRESS=disabled: \
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
        --log-target=stderr -F "$folder/start.pa" 2>"$folder/daemon.log" &
    started+=($!)
    for _ in $(seq 1 300); do
        [ -S "$folder/native" ] && return 0
        sleep 0.1
    done
    echo "the $who's sound server did not start; its log: $folder/daemon.log" >&2
    return 1
}

start_pulse host hostspeakers
start_pulse viewer speakers
"$build/tools/prepair/kestrova-prepair" "$run/host/config" "$run/host/data" - "Headless Host" \
    "$run/viewer/config" "$run/viewer/data" - "Headless Viewer"

program_env() {
    local who="$1" display="$2"
    echo HOME="$run/$who" XDG_CONFIG_HOME="$run/$who/config" XDG_DATA_HOME="$run/$who/data" \
        XDG_STATE_HOME="$run/$who/state" XDG_CACHE_HOME="$run/$who/cache" XDG_RUNTIME_DIR="$run/$who/runtime" \
        DISPLAY="$display" PULSE_SERVER="unix:$run/$who/pulse/native" DBUS_SESSION_BUS_ADDRESS=disabled: \
        QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
}

# The host listens on its port without advertising (nothing goes out on this machine's networks); the
# viewer connects to it straight over loopback.
# shellcheck disable=SC2046
env -u WAYLAND_DISPLAY $(program_env host "$host_display") "$host_program" -port "$port" >"$run/host.log" 2>&1 &
started+=($!)
# shellcheck disable=SC2046
env -u WAYLAND_DISPLAY $(program_env viewer "$viewer_display") "$viewer_program" -host 127.0.0.1 -port "$port" \
    >"$run/viewer.log" 2>&1 &
started+=($!)

status=0
streaming=no
for _ in $(seq 1 1200); do
    if grep -q "^Streaming ${width}x${height} from " "$run/viewer.log"; then
        streaming=yes
        break
    fi
    sleep 0.1
done
if [ "$streaming" = yes ]; then
    XDG_RUNTIME_DIR="$run/host/runtime" "$build/tools/screens/kestrova-screens" draw "$host_display" "$width" "$height" || status=1
    XDG_RUNTIME_DIR="$run/viewer/runtime" "$build/tools/screens/kestrova-screens" grab "$viewer_display" \
        "$run/viewer-screen.png" "$width" "$height" ||
        status=1
else
    echo "The viewer never started streaming." >&2
    XDG_RUNTIME_DIR="$run/viewer/runtime" "$build/tools/screens/kestrova-screens" grab "$viewer_display" \
        "$run/viewer-screen.png" || true
    status=1
fi

echo "== host log (last lines)"
tail -n 25 "$run/host.log" || true
echo "== viewer log (last lines)"
tail -n 25 "$run/viewer.log" || true
echo "== screenshot of the viewer's screen: $run/viewer-screen.png"
exit "$status"
