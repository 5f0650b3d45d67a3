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
hyperfine --style basic --warmup 3 --runs "${RUNS:-40}" --export-json "$work/result.json" -N \
  -n "launcher" "env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR=$work/a $launcher" \
  -n "write + rm -rf + unzip" \
  "sh -c 'rm -rf $w && mkdir -m 700 $w && cat $payload > $w/OrvaneUpdate.zip && unzip -o -q $w/OrvaneUpdate.zip -d $w'" \
  >/dev/null

python3 - "$work/result.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
peer = r["write + rm -rf + unzip"]["median"]
print("| command | median ms | min ms | vs write + rm -rf + unzip |")
print("|---|---|---|---|")
for n, x in r.items():
    print("| %s | %.1f | %.1f | %.2fx |" % (n, x["median"] * 1000, x["min"] * 1000, x["median"] / peer))
print("target: launcher within 1.0x -> %s" % ("met" if r["launcher"]["median"] <= peer else "MISSED"))
PY
