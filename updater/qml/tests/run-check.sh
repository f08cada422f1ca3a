#!/usr/bin/env bash
# The updater's run without a display: the window comes up on Xvfb, its picture is written, and
# SIGTERM ends the updater, the web service and the screen, leaving no process of the run.
# Usage: run-check.sh <build folder> <work folder>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
"$here/../../../tools/updater-run.sh" "$build" --machine-root "$work/root" --screenshot "$work/updater.png" \
    > "$work/run.log" 2>&1 &
run=$!
for _ in $(seq 1200); do
    grep -q "its screenshot is" "$work/run.log" && break
    kill -0 $run 2> /dev/null || { cat "$work/run.log"; echo "run-check: the run ended early"; exit 1; }
    sleep 0.1
done
grep -q "its screenshot is $work/updater.png" "$work/run.log" || { cat "$work/run.log"; exit 1; }
grep -q 'sign in as "demo" with the password' "$work/run.log" || { echo "run-check: no password shown"; exit 1; }
[ "$(head -c 8 "$work/updater.png" | od -An -tx1 | tr -d ' ')" = "89504e470d0a1a0a" ] ||
    { echo "run-check: no PNG written"; exit 1; }
[ "$(wc -l < "$work/root/run.pids")" -eq 3 ] || { echo "run-check: expected three processes"; exit 1; }
for pid in $(cat "$work/root/run.pids"); do
    kill -0 "$pid" 2> /dev/null || { echo "run-check: process $pid of the run is not running"; exit 1; }
done
kill -TERM $run
wait $run || true
for pid in $(cat "$work/root/run.pids"); do
    if kill -0 "$pid" 2> /dev/null; then
        echo "run-check: process $pid outlived the run"
        exit 1
    fi
done
echo "run-check: passed"
