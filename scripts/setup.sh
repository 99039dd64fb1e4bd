#!/usr/bin/env bash
# Installs every Debian package that the build, the program and the tests need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev
  libsodium-dev qtkeychain-qt6-dev libsecret-1-0
  libssl-dev openssl ca-certificates
  gnome-keyring dbus-daemon dbus-bin libsecret-tools
  libgtest-dev nlohmann-json3-dev
  clang-14 libclang-rt-14-dev llvm-14 clang-format
  xvfb openbox fonts-dejavu-core
  nginx-light libnginx-mod-http-dav-ext
  squid apache2-utils tinyproxy dante-server microsocks
  netbase curl wget gnuplot-nox
  librsvg2-bin desktop-file-utils x11-utils dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The packaged servers start themselves on install; tests run their own copies.
for svc in nginx squid tinyproxy danted; do
  $SUDO systemctl disable --now "$svc" >/dev/null 2>&1 || $SUDO service "$svc" stop >/dev/null 2>&1 || true
done
