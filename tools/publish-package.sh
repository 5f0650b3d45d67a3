#!/usr/bin/env bash
# Publishes an update package: signs it with the publisher's minisign secret key (PACKAGE.minisig
# beside it, trusted comment "file:NAME<TAB>version:VERSION<TAB>kind:KIND<TAB>branch:BRANCH<TAB>size:BYTES")
# and points the bundled service's catalogue at it with its size and MD5.
#
#   tools/publish-package.sh [--kind rar|exe] [--branch NAME] [--public-key FILE]
#                            [--statement FILE [--valid-days N] [--statement-latest VERSION]]
#                            PACKAGE VERSION SECRET_KEY [CATALOGUE]
#
# --kind: exe (full installer, the default) or rar (differential update); the client runs
#   the installer accordingly and refuses a package offered as the other kind.
# --branch: the product branch the package is for (default "Orvane Zuvo", the shipped
#   local.xml's); clients of another branch refuse it.
# --public-key: checks the new signature with the key the clients hold before anything is
#   published (recommended: it catches a wrong secret key).
# --statement: also writes and signs the branch's release statement FILE (FILE.minisig
#   beside it): the newest release every client of the branch must be offered, VERSION
#   (or --statement-latest, to keep it at an earlier release while this one rolls out),
#   valid for --valid-days days (default 30; tools/renew-statement.sh renews it).
# CATALOGUE: the catalogue file to update (created when missing); its version, file, bytes,
#   md5 and kind lines are replaced, every other line is kept. The package and its
#   signature must then lie in the service's package folder (--root).
#
# The secret key is asked for its password by minisign when it has one; keep it on an
# offline machine and bring only the package there and the two files back.
set -euo pipefail

usage() {
  echo "usage: $0 [--kind rar|exe] [--branch NAME] [--public-key FILE]" \
       "[--statement FILE [--valid-days N] [--statement-latest VERSION]] PACKAGE VERSION SECRET_KEY [CATALOGUE]" >&2
  exit 2
}

kind=exe
branch="Orvane Zuvo"
public_key=
statement=
valid_days=30
statement_latest=
while (($#)); do
  case "$1" in
    --kind) [ $# -ge 2 ] || usage; kind=$2; shift 2 ;;
    --branch) [ $# -ge 2 ] || usage; branch=$2; shift 2 ;;
    --public-key) [ $# -ge 2 ] || usage; public_key=$2; shift 2 ;;
    --statement) [ $# -ge 2 ] || usage; statement=$2; shift 2 ;;
    --valid-days) [ $# -ge 2 ] || usage; valid_days=$2; shift 2 ;;
    --statement-latest) [ $# -ge 2 ] || usage; statement_latest=$2; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
(($# == 3 || $# == 4)) || usage
package=$1
version=$2
secret_key=$3
catalogue=${4:-}

fail() { echo "$0: $*" >&2; exit 1; }
command -v minisign >/dev/null || fail "minisign is missing (scripts/install-deps.sh installs it)"
[ -f "$package" ] || fail "$package is not a file"
[ -f "$secret_key" ] || fail "$secret_key is not a file"
case "$kind" in rar|exe) ;; *) fail "--kind must be rar or exe" ;; esac
name=$(basename -- "$package")
# The trusted comment holds TAB-separated fields on one line; the catalogue one value a line.
for value in "$name" "$version" "$branch"; do
  [[ -n "$value" && "$value" != *$'\t'* && "$value" != *$'\n'* && "$value" != *$'\r'* ]] ||
    fail "the name, the version and the branch must be non-empty and hold no tab or line break"
done
[[ "$version" != *" "* ]] || fail "the version must hold no blank (the catalogue trims it)"

bytes=$(stat -c %s -- "$package")
signature=$package.minisig
# Everything the client acts on is signed: the name, the version, how the installer is
# run, the branch it is for and the exact length (the download never goes past it).
minisign -S -s "$secret_key" -m "$package" -x "$signature" \
  -t "$(printf 'file:%s\tversion:%s\tkind:%s\tbranch:%s\tsize:%s' "$name" "$version" "$kind" "$branch" "$bytes")"
if [ -n "$public_key" ]; then
  minisign -V -q -p "$public_key" -m "$package" -x "$signature" ||
    { rm -f "$signature"; fail "the new signature does not verify with $public_key: nothing published"; }
fi

md5=$(md5sum -- "$package" | cut -c1-32)
if [ -n "$catalogue" ]; then
  tmp=$(mktemp "$catalogue.XXXXXX")
  trap 'rm -f "$tmp"' EXIT
  {
    if [ -f "$catalogue" ]; then
      grep -Ev "^[[:space:]]*(version|file|bytes|md5|kind)[[:space:]]*=" "$catalogue" || true
    else
      echo "# update offered by the bundled service (tools/publish-package.sh)"
    fi
    echo "version = $version"
    echo "file = $name"
    echo "kind = $kind"
    echo "bytes = $bytes"
    echo "md5 = $md5"
  } >"$tmp"
  chmod 644 "$tmp"
  mv -f "$tmp" "$catalogue"
  trap - EXIT
fi

if [ -n "$statement" ]; then
  latest=${statement_latest:-$version}
  [[ "$latest" != *$'\n'* && "$latest" != *$'\r'* && -n "$latest" ]] || fail "--statement-latest must be one line"
  # The lines that stay; the expiry and the signature come from the renewal script.
  printf 'branch:%s\nlatest:%s\nexpires:1970-01-01T00:00:00Z\n' "$branch" "$latest" >"$statement"
  "$(dirname "$0")/renew-statement.sh" "$statement" "$secret_key" --valid-days "$valid_days" \
    ${public_key:+--public-key "$public_key"} >/dev/null
fi

echo "signed:    $signature (file:$name, version:$version, kind:$kind, branch:$branch, size:$bytes)"
[ -z "$statement" ] || echo "statement: $statement (branch:$branch, latest:${statement_latest:-$version}, valid $valid_days days)"
echo "package:   $bytes bytes, md5 $md5"
[ -z "$catalogue" ] || echo "catalogue: $catalogue (send SIGHUP to running services to offer it)"
