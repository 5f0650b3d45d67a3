#!/usr/bin/env bash
# Re-signs a release statement with a new expiry, nothing else changed:
#
#   tools/renew-statement.sh STATEMENT SECRET_KEY [--valid-days N] [--public-key FILE] [--latest VERSION] [--branch NAME]
#
# STATEMENT holds the three lines "branch:BRANCH", "latest:VERSION", "expires:TIME" (UTC,
# YYYY-MM-DDTHH:MM:SSZ). Its expiry becomes now + N days (default 30) and STATEMENT.minisig
# is made anew with the trusted comment "statement:BRANCH", which tells clients it is a
# statement and not a package's signature. --latest moves "latest" too (once a staged
# rollout has reached every client, say); without it nothing else changes. With both
# --branch and --latest the statement is written anew (it need not exist yet; the
# publishing script does this). --public-key checks the new signature with the
# key the clients hold. Renew well before the expiry, from the offline machine that holds
# the key; clients that find the statement expired show that they cannot confirm being up
# to date, and nothing else breaks. The pair in place changes only once the new one is
# signed (and checked): a failure leaves it as it was.
set -euo pipefail

usage() {
  echo "usage: $0 STATEMENT SECRET_KEY [--valid-days N] [--public-key FILE] [--latest VERSION] [--branch NAME]" >&2
  exit 2
}
fail() { echo "$0: $*" >&2; exit 1; }

args=()
days=30
public_key=
new_latest=
new_branch=
while (($#)); do
  case "$1" in
    --latest) [ $# -ge 2 ] || usage; new_latest=$2; shift 2 ;;
    --branch) [ $# -ge 2 ] || usage; new_branch=$2; shift 2 ;;
    --valid-days) [ $# -ge 2 ] || usage; days=$2; shift 2 ;;
    --public-key) [ $# -ge 2 ] || usage; public_key=$2; shift 2 ;;
    -*) usage ;;
    *) args+=("$1"); shift ;;
  esac
done
((${#args[@]} == 2)) || usage
statement=${args[0]}
secret_key=${args[1]}
[[ "$days" =~ ^[0-9]+$ ]] && ((days > 0 && days <= 3650)) || fail "--valid-days must be a number of days from 1 to 3650"
command -v minisign >/dev/null || fail "minisign is missing (scripts/install-deps.sh installs it)"
[ -f "$secret_key" ] || fail "$secret_key is not a file"
for value in "$new_branch" "$new_latest"; do
  [[ "$value" != *$'\n'* && "$value" != *$'\r'* ]] || fail "--branch and --latest must be one line"
done

if [ -n "$new_branch" ] && [ -n "$new_latest" ]; then
  branch=$new_branch
  latest=$new_latest
else
  [ -f "$statement" ] || fail "$statement is not a file (a new statement needs --branch and --latest)"
  branch=$(sed -n '1s/^branch://p' "$statement")
  latest=$(sed -n '2s/^latest://p' "$statement")
  [ -n "$branch" ] && [ -n "$latest" ] && [ "$(wc -l <"$statement")" -le 3 ] && sed -n '3p' "$statement" | grep -q '^expires:' ||
    fail "$statement is not a release statement (branch:, latest:, expires: lines)"
  branch=${new_branch:-$branch}
  latest=${new_latest:-$latest}
fi
expires=$(date -u -d "+$days days" +%Y-%m-%dT%H:%M:%SZ)

tmp=$(mktemp "$statement.XXXXXX")
trap 'rm -f "$tmp" "$tmp.minisig"' EXIT
printf 'branch:%s\nlatest:%s\nexpires:%s\n' "$branch" "$latest" "$expires" >"$tmp"
minisign -S -s "$secret_key" -m "$tmp" -x "$tmp.minisig" -t "statement:$branch"
if [ -n "$public_key" ]; then
  minisign -V -q -p "$public_key" -m "$tmp" -x "$tmp.minisig" ||
    fail "the new signature does not verify with $public_key: the statement is left as it was"
fi
chmod 644 "$tmp" "$tmp.minisig"
# The signature first: a client that reads the pair in between sees an old statement with
# a signature that does not match it, which it refuses (it never believes a mixed pair).
mv -f "$tmp.minisig" "$statement.minisig"
mv -f "$tmp" "$statement"
trap - EXIT
echo "statement: $statement (branch:$branch, latest:$latest, expires:$expires), signed: $statement.minisig"
