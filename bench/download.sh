#!/usr/bin/env bash
# Download speed and peak memory of our DownloadFile against `curl -o`, both from a local nginx.
#   bench/download.sh [BUILD_DIR]      (default: build; needs nginx, curl, /usr/bin/time)
# Files of 50 MB and 200 MB; RUNS (default 5) alternating runs of each program per file.
# Prints a table of wall times (median and best run) and peak resident memory, with ratios
# from the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
runs=${RUNS:-5}
cmake --build "$build" --target protocol_download_tool >/dev/null
tool="$build/tests/protocol/protocol_download_tool"

work=$(mktemp -d "${TMPDIR:-/tmp}/orvbench.XXXXXX")
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/files" "$work/run"
head -c $((50 << 20)) /dev/urandom >"$work/files/p50.bin"
head -c $((200 << 20)) /dev/urandom >"$work/files/p200.bin"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# One worker: a single download at a time is measured.
echo "server { listen 127.0.0.1:$port; access_log off; root $work/files; }" >"$work/files.conf"
service/deploy/nginx-main-conf.sh --workers 1 "$work" "$work/files.conf" >"$work/nginx.conf"
/usr/sbin/nginx -e "$work/nginx-error.log" -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

# The shipped transfer settings, without the 15-second limit per attempt.
cat >"$work/run/config.xml" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<rootconfig><server><http RETRY_CONNECT_TIMES="60" CONNECT_TIMEOUT="" LOG="0"><downloadPath>./download</downloadPath></http></server></rootconfig>
EOF

# One measured run: "seconds peak-KB" appended to $work/<name> (wall time in ns
# resolution around the program; peak resident memory from /usr/bin/time).
measure() {
  local name=$1; shift
  rm -rf "$work/run/download" "$work/run/out.bin"
  local t0 t1
  t0=$(date +%s%N)
  (cd "$work/run" && /usr/bin/time -f "%M" -o "$work/time.txt" "$@" >/dev/null 2>&1)
  t1=$(date +%s%N)
  echo "$(( (t1 - t0) / 1000 )) $(cat "$work/time.txt")" >>"$work/$name"
}

for f in p50 p200; do
  url="http://127.0.0.1:$port/$f.bin"
  for i in $(seq "$runs"); do
    measure "curl-$f" curl -s -o out.bin "$url"
    measure "ours-$f" "$tool" "$url" ./download/$f.bin
  done
  cmp -s "$work/files/$f.bin" "$work/run/download/$f.bin" || { echo "downloaded $f differs" >&2; exit 1; }
done

python3 - "$work" "$runs" <<'PY'
import statistics, sys
work, runs = sys.argv[1], sys.argv[2]
def rows(name):
    r = [l.split() for l in open(f"{work}/{name}") if l.strip()]
    return [int(x[0]) / 1e6 for x in r], [int(x[1]) / 1024 for x in r]
print(f"Download from local nginx, {runs} alternating runs each (peer: curl -o, same run)")
print("Time: median and best run; on a shared machine the best run shows the cost of the program itself.")
print()
print("| file | curl -o median s | DownloadFile median s | ratio | curl -o best s | DownloadFile best s | ratio | curl -o peak MB | DownloadFile peak MB |")
print("|---|---|---|---|---|---|---|---|---|")
peaks = {}
for f, label in (("p50", "50 MB"), ("p200", "200 MB")):
    ct, cm = rows(f"curl-{f}")
    ot, om = rows(f"ours-{f}")
    peaks[f] = statistics.median(om)
    cmed, omed = statistics.median(ct), statistics.median(ot)
    print(f"| {label} | {cmed:.3f} | {omed:.3f} | {omed / cmed:.2f}x | {min(ct):.3f} | {min(ot):.3f} | "
          f"{min(ot) / min(ct):.2f}x | {statistics.median(cm):.1f} | {peaks[f]:.1f} |")
print()
print(f"DownloadFile peak memory, 200 MB file / 50 MB file: {peaks['p200'] / peaks['p50']:.2f}x")
PY
