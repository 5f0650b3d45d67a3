#!/usr/bin/env bash
# Builds the fuzz targets with clang and sanitizers and fuzzes one of them:
#   fuzz/run.sh [seconds, default 600] [zip|signature, default zip]
#   fuzz/run.sh --build      builds both targets and stops (the test command does this)
# New inputs go to build-fuzz/corpus-TARGET; the saved corpus in fuzz/corpus/TARGET is read, not written.
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=0
if [ "${1:-}" = "--build" ]; then
  build_only=1
  shift
fi
seconds=${1:-600}
target=${2:-zip}
case "$target" in zip|signature) ;; *) echo "usage: $0 [seconds] [zip|signature] | $0 --build" >&2; exit 2 ;; esac
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANE_BUILD_FUZZ=ON -DORVANE_BUILD_TESTS=OFF >/dev/null
if ((build_only)); then
  cmake --build build-fuzz --target zip_fuzz signature_fuzz
  exit 0
fi
cmake --build build-fuzz --target "${target}_fuzz"
mkdir -p "build-fuzz/corpus-$target" build-fuzz/artifacts
# Scratch files of the fuzz entry go to memory when possible.
[ -d /dev/shm ] && export TMPDIR=/dev/shm
exec "build-fuzz/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=build-fuzz/artifacts/ "build-fuzz/corpus-$target" "fuzz/corpus/$target"
