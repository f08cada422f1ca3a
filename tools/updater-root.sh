#!/usr/bin/env bash
# Prepares a machine root for the updater: the editor's (the stand-in interface library, a machine
# file with one floor unit, at firmware 2.80 when new), the local web service's test certificates
# (made once) with the CA in the machine's certificate store and in an NSS database for the web
# views, a catalogue for the service (the account "demo" under the password given, kept only as a
# salted hash; release 2.81 of the floor unit built by the archive builder; the updater's 1.09),
# and the user's folders and settings inside the root.
# Usage: tools/updater-root.sh <build folder> <machine root> <service port> <password>
set -euo pipefail
build=$(cd "$1" && pwd)
mkdir -p "$2"
root=$(cd "$2" && pwd)
port=$3
password=$4
here=$(cd "$(dirname "$0")" && pwd)
service="$root/webservice"
home="$root/home"
mkdir -p "$root/certs" "$service" "$home/.config/Tarsel" "$home/.local/share" "$home/.cache"
# The interface library and the machine file with its floor unit, as the editor's run has them.
"$here/editor-machine-root.sh" "$build" "$root" > /dev/null

if [ ! -f "$service/pki/server.pem" ]; then
    "$here/../sim/webservice/make-test-pki.sh" "$service/pki" > /dev/null
fi
install -m 644 "$service/pki/ca.pem" "$root/certs/ca.pem"
if [ ! -f "$home/.pki/nssdb/cert9.db" ]; then
    mkdir -p "$home/.pki/nssdb"
    certutil -N -d "sql:$home/.pki/nssdb" --empty-password
fi
certutil -A -d "sql:$home/.pki/nssdb" -n "Kx Test CA" -t "C,," -i "$service/pki/ca.pem"

# The floor unit's 2.81: its main image led by the firmware word, and a second one of half words.
python3 - "$service" <<'PY'
import struct, sys
folder = sys.argv[1]
with open(folder + "/main.bin", "wb") as out:
    words = [0x02810020] + [(i * 2654435761) & 0xFFFFFFFF for i in range(1, 9 * 8192 + 100)]
    out.write(struct.pack(">%dI" % len(words), *words))
with open(folder + "/second.bin", "wb") as out:
    words = [(i * 40503) & 0xFFFF for i in range(20000)]
    out.write(struct.pack(">%dH" % len(words), *words))
PY
"$build/tools/fwarchive/fwarchive" --product 0x210001 --compression 1 --kxia 2 -o "$service/orvex-2.81.kxff" \
    --image 0:0x02810020:4:"$service/main.bin" --image 1:7:2:"$service/second.bin"

salt=$(openssl rand -hex 8)
hash=$(printf '%s%s' "$salt" "$password" | openssl dgst -sha256 -r | cut -d' ' -f1)
pages="https://127.0.0.1:$port/index.html"
cat > "$service/catalogue.json" <<JSON
{
  "apikey": "7e2c09d4a3b61f58c0e27d94b6a3051c",
  "accounts": [{"user": "demo", "salt": "$salt", "sha256": "$hash"}],
  "releases": [
    {"products_id": 48, "midi_id": 1638656,
     "list": [{"id": "4801", "version": "1.09", "name": "Tarsel Updater 1.09", "date": "2026-11-02"}]},
    {"products_id": 5, "midi_id": 2162689,
     "list": [{"id": "7", "version": "2.81", "release_date": "2026-11-30",
               "description": "Firmware 2.81 for the floor unit.\nSteadier footswitches and a brighter display.",
               "pre_update_url": "$pages", "post_update_url": "$pages", "fail_update_url": "$pages"}]}
  ],
  "archives": [{"rid": "7", "file": "orvex-2.81.kxff"}]
}
JSON

# Only the service's addresses change: what the updater saved there stays.
python3 - "$home/.config/Tarsel/Tarsel Updater.ini" "127.0.0.1:$port" <<'PY'
import configparser, sys
settings = configparser.RawConfigParser()
settings.optionxform = str
settings.read(sys.argv[1])
if not settings.has_section("WebService"):
    settings.add_section("WebService")
settings.set("WebService", "Host", sys.argv[2])
settings.set("WebService", "WebHost", sys.argv[2])
with open(sys.argv[1], "w") as out:
    settings.write(out, space_around_delimiters=False)
PY
echo "$root"
