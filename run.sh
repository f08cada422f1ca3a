#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the editor.
set -euo pipefail
cd "$(dirname "$0")"

tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_TESTS=OFF -DKX_BENCH=OFF
cmake --build build/release -j "$(nproc)"

# --control-panel [<product id>]: the control panel on a machine of its own (build/release/
# control-panel-machine, or $KX_MACHINE_ROOT) with a floor unit on the driver transport, started as
# the ASIO driver starts it. The simulated machine attaches the unit when the host starts. The
# panel is shown on the display; without one it runs under Xvfb (or Qt's offscreen platform),
# saves a picture of itself to build/screens/control-panel.png and closes.
if [ "${1:-}" = "--control-panel" ]; then
    root=$(tools/control-panel-root.sh build/release "${KX_MACHINE_ROOT:-build/release/control-panel-machine}")
    export KX_MACHINE_ROOT="$root"
    export LD_PRELOAD="$PWD/build/release/sim/machine/libKxSimMachineBoot.so"
    mkdir -p build/screens
    export KX_DIALOGS_SCREENSHOT="$PWD/build/screens/control-panel.png"
    host=("$root/Windows/System32/KxControlPanelHost" --show KxConduit2RivoQs2ControlPanel.cpl 0 "${2:-16961}")
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        exec "${host[@]}"
    fi
    export KX_DIALOGS_CLOSE_AFTER_SCREENSHOT=1
    if command -v xvfb-run > /dev/null; then
        xvfb-run -a -s "-screen 0 1280x1024x24" "${host[@]}"
    else
        QT_QPA_PLATFORM=offscreen "${host[@]}"
    fi
    echo "run.sh: no display; the control panel's screenshot is $KX_DIALOGS_SCREENSHOT"
    exit 0
fi

# --updater [--machine-root DIR]: Tarsel Updater on a simulated machine (default
# $XDG_DATA_HOME/kx-machine) with one floor unit at 2.80, against the local web service started on a
# loopback port for the run and stopped with it (tools/updater-run.sh). Without a display it runs on
# Xvfb and saves a picture of itself to build/screenshots/updater.png.
if [ "${1:-}" = "--updater" ]; then
    shift
    exec tools/updater-run.sh build/release "$@"
fi

# --driver-chain: the editor on a machine of its own (build/release/driver-chain-machine, or
# $KX_MACHINE_ROOT) with the floor unit on the driver transport: the real interface library, its
# back-end and the USB driver under the kernel stand-in serve the unit's own USB face.
preload=()
if [ "${1:-}" = "--driver-chain" ]; then
    shift
    root=$(tools/control-panel-root.sh build/release "${KX_MACHINE_ROOT:-build/release/driver-chain-machine}")
    # The simulated machine attaches the machine file's units when the editor starts.
    preload=(env "LD_PRELOAD=$PWD/build/release/sim/machine/libKxSimMachineBoot.so")
fi

# Default: the editor on a machine root of its own ($XDG_DATA_HOME/kx-machine, or --machine-root
# DIR) with the stand-in interface library and one simulated floor unit (none with --no-device).
# Other arguments go to the editor (files to open). Without a display it runs under Xvfb (or Qt's
# offscreen platform), saves a picture of its window to build/screenshots/run.png once the window
# is up (and the unit connected) and closes.
device=1
args=()
if [ ${#preload[@]} -eq 0 ]; then
    root="${XDG_DATA_HOME:-$HOME/.local/share}/kx-machine"
    while [ $# -gt 0 ]; do
        case "$1" in
            --machine-root) root="${2:?run.sh: --machine-root needs a folder}"; shift 2 ;;
            --no-device) device=0; shift ;;
            *) args+=("$1"); shift ;;
        esac
    done
    if [ "$device" = 1 ]; then
        root=$(tools/editor-machine-root.sh build/release "$root")
    else
        root=$(tools/editor-machine-root.sh build/release "$root" --no-device)
    fi
else
    args=("$@")
fi
export KX_MACHINE_ROOT="$root"
editor=(${preload[@]+"${preload[@]}"} "$PWD/build/release/app/Orvex" ${args[@]+"${args[@]}"})
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "${editor[@]}"
fi
mkdir -p build/screenshots
export KX_SCREENSHOT="$PWD/build/screenshots/run.png" KX_SCREENSHOT_CONNECTED="$device" KX_SCREENSHOT_QUIT=1
rm -f "$KX_SCREENSHOT"
if command -v xvfb-run > /dev/null; then
    xvfb-run -a -s "-screen 0 1600x1000x24" "${editor[@]}"
else
    QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software "${editor[@]}"
fi
if [ ! -f "$KX_SCREENSHOT" ]; then
    echo "run.sh: no display, and the editor wrote no screenshot" >&2
    exit 1
fi
echo "run.sh: no display; the editor's screenshot is $KX_SCREENSHOT"
