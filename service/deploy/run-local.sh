#!/usr/bin/env bash
# Try-out of a deployment on loopback: N instances of orvane-service on ports the system
# chooses, nginx in front of them. Prints nginx's address on standard output, runs until it
# is interrupted (Ctrl-C, SIGTERM), then stops what it started. SIGHUP is passed on to the
# instances, which re-read the catalogue.
#   run-local.sh --catalogue FILE --root DIR [--instances N] [--service BIN] [--package-rate BYTES]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() { sed -n '7p' "$0" | sed 's/^# *//' >&2; exit 2; }

catalogue="" root="" count=2 rate=0
service="$here/../../build/service/orvane-service"
while (($#)); do
  case $1 in
    --catalogue) catalogue=${2:?}; shift 2 ;;
    --root) root=${2:?}; shift 2 ;;
    --instances) count=${2:?}; shift 2 ;;
    --service) service=${2:?}; shift 2 ;;
    --package-rate) rate=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done
[ -n "$catalogue" ] && [ -n "$root" ] && [[ $count =~ ^[1-9][0-9]?$ ]] || usage
[ -x "$service" ] || { echo "run-local.sh: no service program at $service (build it, or give --service)" >&2; exit 1; }
nginx=$(command -v nginx || echo /usr/sbin/nginx)
root=$(realpath "$root")
catalogue=$(realpath "$catalogue")

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-deploy.XXXXXX")
instance_pids=()
nginx_pid=""
stop_all() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null || true; fi
  for p in "${instance_pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null || true; done
  nginx_pid=""
  instance_pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT
trap 'exit 0' INT TERM
trap 'for p in "${instance_pids[@]}"; do kill -HUP "$p"; done' HUP

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# nginx cannot be told to take any free port, so its port is chosen first (then released);
# when someone else takes it in between, everything starts again on another one.
for attempt in 1 2 3 4 5; do
  port=$(free_port)
  upstreams=()
  for i in $(seq "$count"); do
    "$service" --port 0 --quiet --catalogue "$catalogue" --root "$root" \
      --package-base "http://127.0.0.1:$port/packages" >"$work/instance-$i.port" &
    instance_pids+=($!)
    for _ in $(seq 100); do [ -s "$work/instance-$i.port" ] && break; sleep 0.05; done
    p=$(head -n1 "$work/instance-$i.port")
    [ -n "$p" ] || { echo "run-local.sh: instance $i did not start" >&2; exit 1; }
    upstreams+=(--instance "127.0.0.1:$p")
  done
  "$here/make-nginx-conf.sh" --listen "127.0.0.1:$port" --packages "$root" "${upstreams[@]}" \
    --access-log "$work/access.log" --package-rate "$rate" >"$work/orvane.conf"
  "$here/nginx-main-conf.sh" "$work" "$work/orvane.conf" >"$work/nginx.conf"
  "$nginx" -e "$work/nginx-error.log" -p "$work" -c "$work/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 100); do
    listening "$port" && break
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.05
  done
  if listening "$port"; then
    echo "http://127.0.0.1:$port"
    {
      for i in $(seq "$count"); do
        echo "instance $i: http://127.0.0.1:$(head -n1 "$work/instance-$i.port") (pid ${instance_pids[$((i - 1))]})"
      done
      echo "check: http://127.0.0.1:$port/check  packages: http://127.0.0.1:$port/packages/"
      echo "access log: $work/access.log; kill -HUP $$ re-reads the catalogue; Ctrl-C stops"
    } >&2
    while kill -0 "$nginx_pid" 2>/dev/null; do
      wait "$nginx_pid" || true
    done
    echo "run-local.sh: nginx ended" >&2
    exit 1
  fi
  stop_all
done
echo "run-local.sh: nginx did not start (see $work/nginx-error.log)" >&2
cat "$work/nginx-error.log" >&2 || true
exit 1
