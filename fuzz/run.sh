#!/usr/bin/env bash
# Builds the ZIP reader's fuzz target with clang and sanitizers and fuzzes it: fuzz/run.sh [seconds, default 600]
# New inputs go to build-fuzz/corpus; the saved corpus in fuzz/corpus/zip is read, not written.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANE_BUILD_FUZZ=ON -DORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz --target zip_fuzz
mkdir -p build-fuzz/corpus build-fuzz/artifacts
# Scratch files of the fuzz entry go to memory when possible.
[ -d /dev/shm ] && export TMPDIR=/dev/shm
exec build-fuzz/fuzz/zip_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=build-fuzz/artifacts/ build-fuzz/corpus fuzz/corpus/zip
