#!/usr/bin/env bash
# The new user's journey on a machine root that the run command's own preparation step made.
# Usage: journey-on-run-root.sh <build folder> <work folder> <test program> <journey file>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$2"
mkdir -p "$2"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
password=$(openssl rand -hex 6)
export KX_UPDATER_RUN_ROOT
KX_UPDATER_RUN_ROOT=$("$here/../../../tools/updater-root.sh" "$1" "$2/root" "$port" "$password")
export KX_UPDATER_RUN_PORT=$port KX_UPDATER_RUN_PASSWORD=$password
exec "$here/with-web.sh" "$3" -input "$4"
