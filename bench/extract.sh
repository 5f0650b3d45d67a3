#!/usr/bin/env bash
# Extraction speed of our ZIP layer against bsdtar and unzip on a generated ~200 MB package.
#   bench/extract.sh [BUILD_DIR] [MEGABYTES]      (defaults: build, 200; needs hyperfine, zip, bsdtar, unzip)
# Prints a table of median times with ratios measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
mb=${2:-200}
cmake --build "$build" --target zip_extract >/dev/null
tool="$build/tests/zip/zip_extract"

work=$(mktemp -d "${TMPDIR:-/tmp}/orvbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
files=$(python3 bench/make-package.py "$work/src" "$mb")
(cd "$work/src" && zip -q -r -6 "$work/package.zip" .)
size=$(stat -c %s "$work/package.zip")
echo "package: $files files, $((size / 1024 / 1024)) MB deflated"

prep="rm -rf $work/out && mkdir $work/out"
# Rounds of two runs per command, one command after the other, so that load from other
# work on the machine is shared out evenly.
for round in $(seq "${ROUNDS:-5}"); do
  hyperfine --style none --runs 2 --export-json "$work/round$round.json" \
    --prepare "$prep" -n "ZIP layer" "$tool $work/package.zip $work/out" \
    --prepare "$prep" -n "bsdtar -xf" "bsdtar -xf $work/package.zip -C $work/out" \
    --prepare "$prep" -n "unzip -o -q" "unzip -o -q $work/package.zip -d $work/out" >/dev/null
done

# Same content as the source tree, as a check that the measured run did the whole job.
rm -rf "$work/out" && mkdir "$work/out" && "$tool" "$work/package.zip" "$work/out"
diff -r -q "$work/src" "$work/out" >/dev/null || { echo "extracted tree differs from the source" >&2; exit 1; }

python3 bench/table.py "ZIP layer" "bsdtar -xf" 1.15 "$work"/round*.json
