#!/usr/bin/env bash
# Signs the Windows programs with Authenticode (osslsigncode, SHA-256).
#
#   scripts/sign-windows.sh --pfx FILE [--password-file F] [--timestamp URL] [--build DIR]
#       Builds the Windows tree DIR (default build-win) signed: OrvaneUpdater.exe and
#       libcurl.dll are signed before they go into the launcher's payload, then launcher.exe.
#       (The certificate is handed to CMake as -DORVANE_AUTHENTICODE_PFX and friends, so later
#       builds of DIR sign too.)
#   scripts/sign-windows.sh --pfx FILE [--password-file F] [--timestamp URL] FILE...
#       Signs the given .exe and .dll files in place (what the build runs).
#
# FILE is a PKCS#12 file with the code-signing certificate, its chain and its key; F holds
# its password on the first line (none: no password). URL is an RFC 3161 time-stamp
# server: a time-stamped signature stays valid after the certificate expires.
set -euo pipefail

usage() { sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

pfx="" password_file="" timestamp="" build="" files=()
while (($#)); do
  case $1 in
    --pfx) pfx=${2:?}; shift 2 ;;
    --password-file) password_file=${2:?}; shift 2 ;;
    --timestamp) timestamp=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "sign-windows.sh: unknown option $1" >&2; usage ;;
    *) files+=("$1"); shift ;;
  esac
done
[ -n "$pfx" ] || usage
[ -r "$pfx" ] || { echo "sign-windows.sh: cannot read $pfx" >&2; exit 1; }
[ -z "$password_file" ] || [ -r "$password_file" ] || { echo "sign-windows.sh: cannot read $password_file" >&2; exit 1; }

if ((${#files[@]} == 0)); then
  root=$(cd "$(dirname "$0")/.." && pwd)
  build=${build:-build-win}
  options=(-DORVANE_AUTHENTICODE_PFX="$(realpath "$pfx")")
  [ -z "$password_file" ] || options+=(-DORVANE_AUTHENTICODE_PASSWORD_FILE="$(realpath "$password_file")")
  options+=(-DORVANE_AUTHENTICODE_TIMESTAMP="$timestamp")
  cd "$root"
  exec scripts/build-windows.sh "$build" "${options[@]}"
fi

command -v osslsigncode >/dev/null || { echo "sign-windows.sh: osslsigncode is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for file in "${files[@]}"; do
  input=$file
  # A file signed before (by an earlier build) loses that signature first: one signature,
  # by this certificate.
  if osslsigncode extract-signature -in "$file" -out "$work/old.sig" >/dev/null 2>&1; then
    input=$work/unsigned
    rm -f "$input"
    osslsigncode remove-signature -in "$file" -out "$input" >/dev/null
  fi
  args=(sign -pkcs12 "$pfx" -h sha256 -n "Orvane Upgrade" -in "$input" -out "$work/signed")
  if [ -n "$password_file" ]; then
    args+=(-readpass "$password_file")
  else
    args+=(-pass "")
  fi
  [ -z "$timestamp" ] || args+=(-ts "$timestamp")
  rm -f "$work/signed" "$work/old.sig"
  if ! out=$(osslsigncode "${args[@]}" 2>&1); then
    echo "sign-windows.sh: signing $file failed:" >&2
    echo "$out" >&2
    exit 1
  fi
  # Replaced in one step, with the file's own permissions.
  cp "$work/signed" "$file.signing"
  chmod --reference="$file" "$file.signing"
  mv -f "$file.signing" "$file"
  echo "signed $file"
done
