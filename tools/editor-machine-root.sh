#!/usr/bin/env bash
# Prepares a machine root for the editor: the stand-in interface library under common app data
# and, unless --no-device is given, a machine file with one floor unit on it (its state kept in
# the root between runs). A machine file of another shape already there is left as it is.
# Usage: tools/editor-machine-root.sh <build folder> <machine root> [--no-device]
set -euo pipefail
build=$(cd "$1" && pwd)
data=$(cd "$(dirname "$0")/../data" && pwd)
mkdir -p "$2"
root=$(cd "$2" && pwd)
library="$root/ProgramData/Tarsel/Vaderadado"
mkdir -p "$library" "$root/sim" "$root/floorunit"
# A new file, then a rename: a running program may have the old one mapped.
install -m 644 "$build/sim/vaderadado/Vaderadado.so" "$library/Vaderadado.so.new"
mv -f "$library/Vaderadado.so.new" "$library/Vaderadado.so"
empty='{"devices": []}'
if [ "${3:-}" = "--no-device" ]; then
    echo "$empty" > "$root/sim/machine.json"
elif [ ! -f "$root/sim/machine.json" ] || [ "$(cat "$root/sim/machine.json")" = "$empty" ]; then
    cat > "$root/sim/machine.json" <<JSON
{"catalogue": "$data/", "devices": [{"kind": "floorunit", "productId": 16961, "serial": "RUN0001",
                                    "stateFolder": "$root/floorunit"}]}
JSON
fi
echo "$root"
