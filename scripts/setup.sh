#!/usr/bin/env bash
# Installs what building, running and testing Halopoint needs, from Debian's archive. Quick and
# silent when everything is already there.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  nlohmann-json3-dev libcurl4-openssl-dev libglib2.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libepoxy-dev libegl-dev libgl-dev libgl1-mesa-dri libegl-mesa0
  libx11-dev libxi-dev libxfixes-dev libxext-dev libxrandr-dev libxtst-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libcairo2-dev
  xvfb xauth picom xdotool x11-utils x11-xserver-utils python3 openssl curl
  libwayland-dev libwayland-bin wayland-protocols libgtk-layer-shell-dev sway grim wtype
  dpkg-dev file lintian
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "setup: installing ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "setup: need root (or sudo) to install packages" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
