#!/usr/bin/env bash
# Launcher start until the updater has been started, against writing the same payload archive, rm -rf and unzip.
#   bench/launcher.sh [BUILD_DIR]      (default: build; needs hyperfine and unzip)
# Each launcher run clears the work folder it left the run before, as in real use. The
# updater it starts has no display here and ends at once; the launcher has exited by
# then (it returns as soon as the updater's exec has succeeded).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
cmake --build "$build" --target launcher >/dev/null
launcher="$build/launcher/launcher"
payload="$build/launcher/launcher_payload.zip"

work=$(mktemp -d "${TMPDIR:-/tmp}/orvbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/a" "$work/b"
size=$(stat -c %s "$payload")
entries=$(unzip -Z -1 "$payload" | wc -l)
echo "payload: $entries entries, $((size / 1024)) KB"

w="$work/b/OrvaneUpdate"
# The pause before each run lets the updater started by the previous launcher run end
# (without a display it stops at once) so that it does not load the measured run.
for round in $(seq "${ROUNDS:-10}"); do
  hyperfine --style none --runs 3 -N --export-json "$work/round$round.json" \
    --prepare "sleep 0.5" -n "launcher" "env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR=$work/a $launcher" \
    --prepare "sleep 0.5" -n "write + rm -rf + unzip" \
    "sh -c 'rm -rf $w && mkdir -m 700 $w && cat $payload > $w/OrvaneUpdate.zip && unzip -o -q $w/OrvaneUpdate.zip -d $w'" \
    >/dev/null
done
python3 bench/table.py "launcher" "write + rm -rf + unzip" 1.0 "$work"/round*.json
