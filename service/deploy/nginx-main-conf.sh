#!/usr/bin/env bash
# Prints a whole nginx configuration for a private nginx in the foreground: its pid, error log
# and temporary folders under WORK, then the given files inside its http block (the output of
# make-nginx-conf.sh and any further server blocks). Used by run-local.sh and the benchmarks.
#   nginx-main-conf.sh [--workers N] WORK FILE...      (N: worker processes, default 2)
set -euo pipefail
usage() { sed -n '5p' "$0" | sed 's/^# *//' >&2; exit 2; }
workers=2
if [ "${1:-}" = "--workers" ]; then
  [[ ${2:-} =~ ^[1-9][0-9]?$ ]] || usage
  workers=$2
  shift 2
fi
[ $# -ge 2 ] || usage
work=$1
shift
# nginx run by root would otherwise switch its workers to "nobody", who cannot read WORK.
[ "$(id -u)" -eq 0 ] && echo "user root;"
cat <<CONF
daemon off;
worker_processes $workers;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
    default_type application/octet-stream;
    sendfile on;
    client_body_temp_path $work/body;
    proxy_temp_path $work/proxy;
    fastcgi_temp_path $work/fastcgi;
    uwsgi_temp_path $work/uwsgi;
    scgi_temp_path $work/scgi;
CONF
for f in "$@"; do echo "    include $f;"; done
echo "}"
