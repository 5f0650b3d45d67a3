#!/usr/bin/env bash
# Cost of verifying a package before it is unpacked (signature, signed fields, version order and
# MD5 in one read) against minisign -V followed by md5sum, the same checks made by the tools.
#   bench/verify.sh [BUILD_DIR] [MEGABYTES]      (defaults: build, 200; needs hyperfine, minisign)
# Prints a table of median times with ratios measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
mb=${2:-200}
cmake --build "$build" --target package_verify_tool >/dev/null
tool="$build/tests/workflow/package_verify_tool"

work=$(mktemp -d "${TMPDIR:-/tmp}/orvbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c "$((mb * 1024 * 1024))" /dev/urandom >"$work/pkg.zip"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" </dev/null >/dev/null
bytes=$(stat -c %s "$work/pkg.zip")
minisign -S -s "$work/key.sec" -m "$work/pkg.zip" \
  -t "$(printf 'file:pkg.zip\tversion:2.0\tkind:rar\tbranch:bench\tsize:%s' "$bytes")" </dev/null >/dev/null
key=$(sed -n 2p "$work/key.pub")
md5=$(md5sum "$work/pkg.zip" | cut -c1-32)
echo "package: $mb MB, prehashed signature"

ours="$tool $work/pkg.zip $work/pkg.zip.minisig $key pkg.zip 2.0 rar bench 1.0 $md5"
tools="minisign -V -q -p $work/key.pub -m $work/pkg.zip && md5sum $work/pkg.zip >/dev/null"
$ours || { echo "the package does not verify" >&2; exit 1; }
# Rounds of two runs per command, one after the other, so that load from other work on the
# machine is shared out evenly; the file stays in the page cache for all of them.
for round in $(seq "${ROUNDS:-5}"); do
  hyperfine --style none --warmup 1 --runs 2 --export-json "$work/round$round.json" \
    -n "CheckSignedOffer + VerifyPackageFile" "$ours" \
    -n "minisign -V + md5sum" "$tools" \
    -n "minisign -V" "minisign -V -q -p $work/key.pub -m $work/pkg.zip" >/dev/null
done
python3 bench/table.py "CheckSignedOffer + VerifyPackageFile" "minisign -V + md5sum" 1.10 "$work"/round*.json
