#!/usr/bin/env bash
# Builds the Windows programs (32-bit, mingw-w64) and their tests: scripts/build-windows.sh [DIR] [cmake args...]
# Installs what it needs, builds the third-party libraries from Debian sources into DIR/deps
# once, then the project into DIR (default build-win). Run its tests under Wine with
# `ctest --test-dir DIR` (the private Wine prefix DIR/wine is made on first use).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-win}
shift || true
scripts/install-deps.sh
scripts/build-windows-deps.sh "$dir/deps"
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" \
  -DORVANE_WIN_DEPS="$(realpath -m "$dir/deps")" "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
