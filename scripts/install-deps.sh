#!/usr/bin/env bash
# Installs the Debian packages and npm modules the build, the tests and the main job need.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# Windows programs (scripts/build-windows.sh): the i686 mingw-w64 compilers and zlib, the
# tools to unpack Debian source packages, osslsigncode for their Authenticode signatures
# (scripts/sign-windows.sh), and a 32-bit Wine to run the tests. Wine comes
# first: its i386 libraries bring their amd64 twins to the same version, which must
# happen before anything is built against them.
win_packages=(wine wine32:i386 g++-mingw-w64-i686-posix libz-mingw-w64-dev mingw-w64-tools dpkg-dev
              autoconf automake libtool osslsigncode)
win_missing=()
for p in "${win_packages[@]}"; do
  installed "$p" || win_missing+=("$p")
done
if ((${#win_missing[@]})); then
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${win_missing[@]}"
fi

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  zlib1g-dev libtinyxml2-dev libcurl4-openssl-dev libboost-dev libgtest-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth xdotool x11-utils openbox imagemagick fonts-wqy-microhei
  chromium nginx-light hyperfine zip unzip libarchive-tools python3
  curl time locales wrk minisign
  python3-pil patch
  libsodium-dev openssl
  python3-prometheus-client
)

# Node.js may come from elsewhere with its own npm (whose package conflicts with
# Debian's npm): take Debian's only when the commands are missing.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if ((${#missing[@]})); then
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund
  fi
fi
