#!/usr/bin/env bash
# Runs a program that shows web views on a display of its own (Xvfb). The web engine's sandbox
# refuses to start as root, so there it is turned off; anyone else keeps it.
set -euo pipefail
command -v xvfb-run > /dev/null || { echo "with-web: no xvfb-run"; exit 77; }
if [ "$(id -u)" -eq 0 ]; then
    export QTWEBENGINE_DISABLE_SANDBOX=1
fi
unset QT_QPA_PLATFORM
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
