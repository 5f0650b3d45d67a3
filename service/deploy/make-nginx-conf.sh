#!/usr/bin/env bash
# Writes the nginx configuration of a deployment (orvane.conf.in filled in) to standard output.
#   make-nginx-conf.sh --listen ADDR:PORT --packages DIR --instance HOST:PORT [--instance ...]
#                      [--access-log FILE|off] [--package-rate BYTES]
# --package-rate paces package responses (bytes per second per response; 0, the default,
# for no limit), for try-outs of progress displays and interrupted downloads.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() { sed -n '3,6p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

listen="" packages="" access_log="/var/log/nginx/orvane-access.log" rate=0
instances=()
while (($#)); do
  case $1 in
    --listen) listen=${2:?}; shift 2 ;;
    --packages) packages=${2:?}; shift 2 ;;
    --instance) instances+=("${2:?}"); shift 2 ;;
    --access-log) access_log=${2:?}; shift 2 ;;
    --package-rate) rate=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done
[ -n "$listen" ] && [ -n "$packages" ] && ((${#instances[@]})) || usage
[[ $rate =~ ^[0-9]+$ ]] || usage
# Values end up in nginx syntax: no blanks, quotes, braces or semicolons.
for v in "$listen" "$packages" "$access_log" "${instances[@]}"; do
  [[ $v =~ ^[A-Za-z0-9_./:@+=-]+$ ]] || { echo "make-nginx-conf.sh: unusable value: $v" >&2; exit 2; }
done
packages=${packages%/}

# A failed instance is left alone for 5 seconds, then tried again.
servers=""
for i in "${instances[@]}"; do
  servers+="    server $i max_fails=1 fail_timeout=5s;"$'\n'
done
servers=${servers%$'\n'}

template=$(<"$here/orvane.conf.in")
template=${template//@INSTANCES@/$servers}
template=${template//@LISTEN@/$listen}
[ "$access_log" = off ] || access_log+=" orvane"
template=${template//@ACCESS_LOG@/$access_log}
template=${template//@PACKAGES@/$packages}
template=${template//@PACKAGE_RATE@/$rate}
printf '%s\n' "$template"
