#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the editor.
set -euo pipefail
cd "$(dirname "$0")"

tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_TESTS=OFF -DKX_BENCH=OFF
cmake --build build/release -j "$(nproc)"

if [ ! -x build/release/app/Orvex ]; then
    echo "run.sh: the editor is not built yet; the libraries built cleanly."
    exit 0
fi
exec build/release/app/Orvex "$@"
