#!/usr/bin/env bash
# Runs Tarsel Updater of a build on a simulated machine against the local web service: prepares
# the machine root (tools/updater-root.sh), starts the service on a free loopback port, starts the
# updater with the user's folders inside the machine root, and stops the service when the updater
# ends. Without a display the updater runs on an Xvfb screen of its own and a picture of it is
# saved. SIGINT and SIGTERM end the updater, the service and the screen.
# Usage: tools/updater-run.sh <build folder> [--machine-root DIR] [--screenshot FILE]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: updater-run.sh <build folder> [--machine-root DIR] [--screenshot FILE]}" && pwd)
shift
root="${XDG_DATA_HOME:-$HOME/.local/share}/kx-machine"
screenshot="$(cd "$here/.." && pwd)/build/screenshots/updater.png"
while [ $# -gt 0 ]; do
    case "$1" in
    --machine-root) root=${2:?--machine-root needs a folder}; shift 2 ;;
    --screenshot) screenshot=${2:?--screenshot needs a file}; shift 2 ;;
    *) echo "updater-run: unknown option $1" >&2; exit 2 ;;
    esac
done

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
password=$(openssl rand -hex 6)
root=$("$here/updater-root.sh" "$build" "$root" "$port" "$password")
home="$root/home"

# Every process the run starts, for whoever has to see that none is left.
pids=()
: > "$root/run.pids"
started() {
    pids+=("$1")
    echo "$1" >> "$root/run.pids"
}
stop() {
    trap - EXIT INT TERM
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -TERM "${pids[$i]}" 2> /dev/null || true
        wait "${pids[$i]}" 2> /dev/null || true
    done
}
trap stop EXIT
trap 'stop; exit 143' TERM
trap 'stop; exit 130' INT

rm -f "$root/webservice/port"
"$build/sim/webservice/kx-webservice" --catalogue "$root/webservice/catalogue.json" \
    --cert "$root/webservice/pki/server.pem" --key "$root/webservice/pki/server.key" \
    --port "$port" --port-file "$root/webservice/port" &
started $!
for _ in $(seq 100); do
    [ -s "$root/webservice/port" ] && break
    kill -0 "${pids[0]}" 2> /dev/null || { echo "updater-run: the web service did not start" >&2; exit 1; }
    sleep 0.1
done
[ -s "$root/webservice/port" ] || { echo "updater-run: the web service did not start" >&2; exit 1; }

export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
export KX_MACHINE_ROOT="$root"
export XDG_RUNTIME_DIR="$home/.runtime"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
# The web views' sandbox refuses to start as root.
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
echo "updater-run: web service on https://127.0.0.1:$port; sign in as \"demo\" with the password \"$password\""
echo "updater-run: machine root $root"

program="$build/updater/app/Tarsel Updater"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    "$program" &
    started $!
    wait "${pids[-1]}" || true
    exit 0
fi

command -v Xvfb > /dev/null || { echo "updater-run: no display and no Xvfb" >&2; exit 1; }
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
    display=$((display + 1))
done
# A screen the size of the window, so that the picture shows the window alone.
Xvfb ":$display" -screen 0 822x640x24 -nolisten tcp > /dev/null 2>&1 &
started $!
for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
done
export DISPLAY=":$display"
unset QT_QPA_PLATFORM
log="$root/updater.log"
"$program" > "$log" 2>&1 &
started $!
for _ in $(seq 600); do
    grep -q "as root qml source" "$log" 2> /dev/null && break
    kill -0 "${pids[-1]}" 2> /dev/null || { echo "updater-run: the updater ended; see $log" >&2; exit 1; }
    sleep 0.1
done
mkdir -p "$(dirname "$screenshot")"
"$build/tools/updaterimages/kx_window_grab" "$screenshot" 4000
echo "updater-run: no display; the updater runs on an Xvfb screen, its screenshot is $screenshot (log: $log)"
echo "updater-run: stop it with Ctrl-C or SIGTERM"
wait "${pids[-1]}" || true
