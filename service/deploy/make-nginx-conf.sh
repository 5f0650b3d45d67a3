#!/usr/bin/env bash
# Writes the nginx configuration of a deployment (orvane.conf.in filled in) to standard output.
#   make-nginx-conf.sh --listen ADDR:PORT --packages DIR --instance HOST:PORT [--instance ...]
#                      [--access-log FILE|off] [--package-rate BYTES] [--metrics-allow ADDR[/BITS] ...]
# --package-rate paces package responses (bytes per second per response; 0, the default,
# for no limit), for try-outs of progress displays and interrupted downloads.
# --metrics-allow: an address or network (besides loopback) that may read the instances'
# metrics at /metrics/1 .. /metrics/N, e.g. the Prometheus server's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() { sed -n '3,8p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

listen="" packages="" access_log="/var/log/nginx/orvane-access.log" rate=0
instances=()
allowed=(127.0.0.1 ::1)
while (($#)); do
  case $1 in
    --listen) listen=${2:?}; shift 2 ;;
    --packages) packages=${2:?}; shift 2 ;;
    --instance) instances+=("${2:?}"); shift 2 ;;
    --access-log) access_log=${2:?}; shift 2 ;;
    --package-rate) rate=${2:?}; shift 2 ;;
    --metrics-allow) allowed+=("${2:?}"); shift 2 ;;
    *) usage ;;
  esac
done
[ -n "$listen" ] && [ -n "$packages" ] && ((${#instances[@]})) || usage
[[ $rate =~ ^[0-9]+$ ]] || usage
# Values end up in nginx syntax: no blanks, quotes, braces or semicolons.
for v in "$listen" "$packages" "$access_log" "${instances[@]}"; do
  [[ $v =~ ^[A-Za-z0-9_./:@+=-]+$ ]] || { echo "make-nginx-conf.sh: unusable value: $v" >&2; exit 2; }
done
for a in "${allowed[@]}"; do
  [[ $a =~ ^[0-9A-Fa-f.:]+(/[0-9]{1,3})?$ ]] || { echo "make-nginx-conf.sh: not an address or network: $a" >&2; exit 2; }
done
packages=${packages%/}

# A failed instance is left alone for 5 seconds, then tried again.
servers=""
for i in "${instances[@]}"; do
  servers+="    server $i max_fails=1 fail_timeout=5s;"$'\n'
done
servers=${servers%$'\n'}

metrics=""
n=0
for i in "${instances[@]}"; do
  n=$((n + 1))
  metrics+="    location = /metrics/$n {"$'\n'
  for a in "${allowed[@]}"; do metrics+="        allow $a;"$'\n'; done
  metrics+="        deny all;"$'\n'
  metrics+="        limit_except GET { deny all; }"$'\n'
  metrics+="        proxy_pass http://$i/metrics;"$'\n'
  metrics+="        proxy_hide_header Cache-Control;"$'\n'
  metrics+="        add_header Cache-Control \"no-store\" always;"$'\n'
  metrics+="    }"$'\n'
done
metrics=${metrics%$'\n'}

template=$(<"$here/orvane.conf.in")
template=${template//@INSTANCES@/$servers}
template=${template//@LISTEN@/$listen}
[ "$access_log" = off ] || access_log+=" orvane"
template=${template//@ACCESS_LOG@/$access_log}
template=${template//@PACKAGES@/$packages}
template=${template//@PACKAGE_RATE@/$rate}
template=${template//@METRICS@/$metrics}
printf '%s\n' "$template"
