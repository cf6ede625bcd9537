#!/usr/bin/env bash
# Runs a command in a private network namespace with its own D-Bus daemon and Avahi daemon, so that
# discovery tests advertise and browse for real while no multicast DNS reaches a real interface.
#
#   avahi-namespace.sh run COMMAND [ARGS...]   the namespace, both daemons, then COMMAND inside it
#   avahi-namespace.sh stop-avahi              (inside) stops the Avahi daemon
#   avahi-namespace.sh start-avahi             (inside) starts it again
#
# Needs root (or the capability to make namespaces), dbus-daemon, avahi-daemon, iproute2 and unshare.
set -euo pipefail
self="$(readlink -f "${BASH_SOURCE[0]}")"

start_avahi() {
    avahi-daemon -f "$KESTROVA_AVAHI_DIR/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits \
        --no-proc-title >"$KESTROVA_AVAHI_DIR/avahi.log" 2>&1 &
    echo $! >"$KESTROVA_AVAHI_DIR/avahi.pid"
    # Ready once the daemon owns its name on the bus; bounded so a broken setup fails instead of hanging.
    for _ in $(seq 1 200); do
        if dbus-send --system --dest=org.freedesktop.Avahi --print-reply / \
            org.freedesktop.Avahi.Server.GetState >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.05
    done
    echo "avahi-daemon did not come up:" >&2
    cat "$KESTROVA_AVAHI_DIR/avahi.log" >&2
    return 1
}

stop_avahi() {
    local pid
    pid="$(cat "$KESTROVA_AVAHI_DIR/avahi.pid")"
    kill "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null; do sleep 0.02; done
}

inside() {
    # Loopback only: up, with multicast and a route for it, so the daemon has an interface to work on.
    ip link set lo up
    ip link set lo multicast on
    ip route add 224.0.0.0/4 dev lo
    # A private /run: the daemons' sockets and pid files never meet the machine's own.
    mount -t tmpfs tmpfs /run
    mkdir -p /run/dbus /run/avahi-daemon
    export KESTROVA_AVAHI_DIR=/run/kestrova-avahi-test
    mkdir -p "$KESTROVA_AVAHI_DIR"
    cat >"$KESTROVA_AVAHI_DIR/avahi-daemon.conf" <<'CONF'
[server]
host-name=kestrova-test
use-ipv4=yes
use-ipv6=yes
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=0
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-aaaa-on-ipv4=no
publish-a-on-ipv6=no
[reflector]
enable-reflector=no
CONF
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=/run/dbus/system_bus_socket"
    dbus-daemon --session --address="$DBUS_SYSTEM_BUS_ADDRESS" --nofork --nopidfile \
        >"$KESTROVA_AVAHI_DIR/dbus.log" 2>&1 &
    local dbus_pid=$!
    for _ in $(seq 1 200); do
        [ -S /run/dbus/system_bus_socket ] && break
        sleep 0.02
    done
    local status=0
    if start_avahi; then
        export KESTROVA_AVAHI_NAMESPACE="$self"
        "$@" || status=$?
        stop_avahi
    else
        status=1
    fi
    kill "$dbus_pid" 2>/dev/null || true
    wait "$dbus_pid" 2>/dev/null || true
    return "$status"
}

case "${1:-}" in
run)
    shift
    exec unshare --net --mount --fork --kill-child "$self" inside "$@"
    ;;
inside)
    shift
    inside "$@"
    ;;
stop-avahi) stop_avahi ;;
start-avahi) start_avahi ;;
*)
    echo "usage: $0 run COMMAND [ARGS...] | stop-avahi | start-avahi" >&2
    exit 2
    ;;
esac
