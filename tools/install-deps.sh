#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the tools need.
# Does nothing when every package is already present.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang libclang-rt-14-dev clang-format
    libgtest-dev libgmock-dev libbenchmark-dev
    zlib1g-dev libjsoncpp-dev libmsgpack-dev libexpat1-dev
    sox libsoxr-dev pkg-config
    qtbase5-dev qtdeclarative5-dev qml-module-qtquick2 qml-module-qttest
    qml-module-qtquick-controls qml-module-qtquick-layouts qml-module-qtquick-dialogs
    qml-module-qtquick-window2 xvfb xauth
    unicode-data
    libcurl4-openssl-dev libcpp-httplib-dev libssl-dev openssl
    libsecret-1-dev dbus dbus-bin gnome-keyring fonts-roboto-unhinted
    qtwebengine5-dev qml-module-qtwebengine qml-module-qtqml-models2 libnss3-tools python3
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
