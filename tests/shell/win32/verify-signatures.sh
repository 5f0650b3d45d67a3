#!/usr/bin/env bash
# osslsigncode's verdict on the signed Windows programs, one row per case:
#   verify-signatures.sh CERT_DIR SIGNED_LAUNCHER SIGNED_UPDATER SIGNED_LIBCURL UNSIGNED_LAUNCHER
# The signed files verify with the test authority (CERT_DIR/ca.pem, made by
# make-test-certificate.sh); with another authority, unsigned, or changed after signing
# they do not.
set -uo pipefail
certs=$1 launcher=$2 updater=$3 libcurl=$4 unsigned=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# One byte of the launcher's payload changed after signing.
cp "$launcher" "$scratch/changed.exe"
size=$(stat -c %s "$scratch/changed.exe")
printf '\x5a' | dd of="$scratch/changed.exe" bs=1 seek=$((size / 2)) conv=notrunc status=none

failures=0
row() {  # row NAME EXPECTED(ok|refused) FILE AUTHORITY
  local name=$1 expected=$2 file=$3 authority=$4 verdict=refused
  if osslsigncode verify -in "$file" -CAfile "$authority" >"$scratch/out" 2>&1; then
    verdict=ok
  fi
  if [ "$verdict" = "$expected" ]; then
    echo "[  OK  ] $name: $verdict"
  else
    echo "[FAILED] $name: $verdict, expected $expected"
    sed 's/^/    /' "$scratch/out"
    failures=$((failures + 1))
  fi
}
row signed_launcher ok "$launcher" "$certs/ca.pem"
row signed_updater ok "$updater" "$certs/ca.pem"
row signed_libcurl ok "$libcurl" "$certs/ca.pem"
row signed_launcher_other_authority refused "$launcher" "$certs/other-ca.pem"
row unsigned_launcher refused "$unsigned" "$certs/ca.pem"
row launcher_changed_after_signing refused "$scratch/changed.exe" "$certs/ca.pem"
# A signed file states the algorithm it was hashed with.
if osslsigncode verify -in "$launcher" -CAfile "$certs/ca.pem" 2>/dev/null | grep -q 'Message digest algorithm *: SHA256'; then
  echo "[  OK  ] signed_launcher_sha256"
else
  echo "[FAILED] signed_launcher_sha256: not hashed with SHA-256"
  failures=$((failures + 1))
fi
exit $((failures > 0))
