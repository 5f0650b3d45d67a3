#!/usr/bin/env bash
# Publishes an update package: signs it with the publisher's minisign secret key (PACKAGE.minisig
# beside it, trusted comment "file:NAME<TAB>version:VERSION<TAB>kind:KIND<TAB>branch:BRANCH<TAB>size:BYTES")
# and adds it to the bundled service's catalogue as a release with its size and MD5. Also
# halts, resumes and pulls releases.
#
#   tools/publish-package.sh [--kind rar|exe] [--branch NAME] [--rollout N] [--ramp-days D] [--description TEXT]
#                            [--public-key FILE] [--statement FILE [--valid-days N] [--statement-latest VERSION]]
#                            PACKAGE VERSION SECRET_KEY [CATALOGUE]
#   tools/publish-package.sh --halt|--resume|--pull VERSION [--branch NAME] CATALOGUE
#
# --kind: exe (full installer, the default) or rar (differential update); the client runs
#   the installer accordingly and refuses a package offered as the other kind.
# --branch: the product branch the package is for (default "Orvane Zuvo", the shipped
#   local.xml's): signed into the package (clients of another branch refuse it) and the
#   release's branch in the catalogue; with --halt/--resume/--pull it picks the release when
#   its version is there for several branches.
# --rollout N: offered to N % of the branch's clients (default 100); --ramp-days D: the share
#   grows from N % at publication to 100 % after D days.
# --public-key: checks the new signature with the key the clients hold before anything is
#   published (recommended: it catches a wrong secret key).
# --statement: also writes and signs the branch's release statement FILE (FILE.minisig
#   beside it): the newest release every client of the branch must be offered, VERSION
#   (or --statement-latest, to keep it at an earlier release while this one rolls out),
#   valid for --valid-days days (default 30; tools/renew-statement.sh renews it).
# CATALOGUE: the catalogue file to add the release to (created when missing); the earlier
#   releases stay, a release of the same version and branch is replaced. The package and its
#   signature must then lie in the service's package folder (--root).
# --halt VERSION: no new offers of the release (clients outside its share get the release
#   before it); --resume VERSION undoes that (a ramp goes on where it stood); --pull VERSION
#   removes it from the catalogue. Each takes effect when the services re-read the catalogue
#   (SIGHUP), for the next check.
#
# The secret key is asked for its password by minisign when it has one; keep it on an
# offline machine and bring only the package there and the two files back.
set -euo pipefail

usage() {
  sed -n '7,10p' "$0" | sed 's/^# *//; s/^ *tools/usage: tools/' >&2
  exit 2
}
here=$(cd "$(dirname "$0")" && pwd)

kind=exe
branch="Orvane Zuvo"
branch_given=
rollout=100
ramp_days=0
description=
action=
public_key=
statement=
valid_days=30
statement_latest=
while (($#)); do
  case "$1" in
    --kind) [ $# -ge 2 ] || usage; kind=$2; shift 2 ;;
    --public-key) [ $# -ge 2 ] || usage; public_key=$2; shift 2 ;;
    --branch) [ $# -ge 2 ] || usage; branch=$2; branch_given=1; shift 2 ;;
    --rollout) [ $# -ge 2 ] || usage; rollout=$2; shift 2 ;;
    --ramp-days) [ $# -ge 2 ] || usage; ramp_days=$2; shift 2 ;;
    --description) [ $# -ge 2 ] || usage; description=$2; shift 2 ;;
    --halt|--resume|--pull) [ $# -ge 2 ] || usage; action=${1#--}; release=$2; shift 2 ;;
    --statement) [ $# -ge 2 ] || usage; statement=$2; shift 2 ;;
    --valid-days) [ $# -ge 2 ] || usage; valid_days=$2; shift 2 ;;
    --statement-latest) [ $# -ge 2 ] || usage; statement_latest=$2; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done

# Halting, resuming and pulling change only the catalogue.
if [ -n "$action" ]; then
  (($# == 1)) || usage
  exec python3 "$here/release-catalogue.py" "$action" "$1" --version "$release" ${branch_given:+--branch "$branch"}
fi
[[ $rollout =~ ^[0-9]+$ ]] && ((rollout <= 100)) || { echo "$0: --rollout must be 0 to 100 (percent)" >&2; exit 2; }
[[ $ramp_days =~ ^[0-9]+$ ]] && ((ramp_days <= 3650)) || { echo "$0: --ramp-days must be 0 to 3650" >&2; exit 2; }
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
# The release in the catalogue (the earlier ones stay).
if [ -n "$catalogue" ]; then
  python3 "$here/release-catalogue.py" add "$catalogue" --version "$version" --file "$name" --bytes "$bytes" \
    --md5 "$md5" --branch "$branch" --rollout "$rollout" --ramp-days "$ramp_days" --kind "$kind" \
    ${description:+--description "$description"}
fi

if [ -n "$statement" ]; then
  latest=${statement_latest:-$version}
  [ -n "$latest" ] || fail "--statement-latest must not be empty"
  # Written anew for this release by the renewal script, which replaces the pair in place
  # only once the new one is signed.
  "$here/renew-statement.sh" "$statement" "$secret_key" --branch "$branch" --latest "$latest" \
    --valid-days "$valid_days" ${public_key:+--public-key "$public_key"} >/dev/null
fi

echo "signed:    $signature (file:$name, version:$version, kind:$kind, branch:$branch, size:$bytes)"
[ -z "$statement" ] || echo "statement: $statement (branch:$branch, latest:${statement_latest:-$version}, valid $valid_days days)"
echo "package:   $bytes bytes, md5 $md5"
[ -z "$catalogue" ] || echo "catalogue: $catalogue (send SIGHUP to running services to offer it)"
