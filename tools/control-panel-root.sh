#!/usr/bin/env bash
# Prepares a machine root for the control panel: the panel and its host in the system folder, the
# USB driver, the interface library and its back-end installed, and one floor unit on the driver
# transport in the machine file (its state kept in the root between runs).
# Usage: tools/control-panel-root.sh <build folder> <machine root>
set -euo pipefail
build=$(cd "$1" && pwd)
mkdir -p "$2"
root=$(cd "$2" && pwd)
system="$root/Windows/System32"
library="$root/ProgramData/Tarsel/Vaderadado"
mkdir -p "$system/drivers" "$library" "$root/sim" "$root/floorunit"

install -m 755 "$build/controlpanel/KxControlPanelHost" "$system/KxControlPanelHost"
install -m 644 "$build/controlpanel/KxConduit2RivoQs2ControlPanel.so" "$system/KxConduit2RivoQs2ControlPanel.so"
install -m 644 "$build/drivers/usb/kxqs300.sys" "$system/drivers/kxqs300.sys"
install -m 644 "$build/vaderadado/backend/VaderadadoRivoQs2BackEnd64.so" "$system/VaderadadoRivoQs2BackEnd64.so"
install -m 644 "$build/vaderadado/library/Vaderadado.so" "$library/Vaderadado.so"
cat > "$system/kxconfig.xml" <<XML
<kxconfig><device ProductId="0x4241" library="VaderadadoRivoQs2BackEnd"/><device ProductId="0x4242" library="VaderadadoRivoQs2BackEnd"/></kxconfig>
XML
if [ ! -f "$root/sim/machine.json" ]; then
    cat > "$root/sim/machine.json" <<JSON
{"devices": [{"kind": "floorunit", "productId": 16961, "serial": "RUN0001", "stateFolder": "$root/floorunit",
              "transport": "driver", "usbFace": true}]}
JSON
fi
echo "$root"
