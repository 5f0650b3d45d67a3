#!/usr/bin/env bash
# Check answers per second through nginx in front of two service instances, against the same
# nginx serving a static answer file of the same size (the ceiling), with p99 latency, and
# against nginx passing the check to its own static answer over kept-alive connections (what
# the proxy hop alone costs); then the resident memory of each instance sampled over a
# one-minute run under load.
#   bench/service-load.sh [BUILD_DIR]     (default: build-bench, a Release tree of the service)
# Environment: CONNECTIONS (64 concurrent clients), SECONDS_EACH (10), ROUNDS (2),
# MEMORY_SECONDS (60), THREADS (event loops per instance; default: one per core),
# COMPARE ("LABEL=PROGRAM ...": other service programs measured the same way in the same run,
# each as two instances behind an nginx of its own, e.g. an earlier build of the service).
# Needs nginx, wrk, python3.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${1:-build-bench}
connections=${CONNECTIONS:-64}
seconds=${SECONDS_EACH:-10}
rounds=${ROUNDS:-2}
memory_seconds=${MEMORY_SECONDS:-60}
threads=${THREADS:-}

if [ ! -f "$build/CMakeCache.txt" ]; then
  launcher=()
  command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
fi
cmake --build "$build" --target orvane-service >"$build/bench-build.log" 2>&1 ||
  { tail -20 "$build/bench-build.log" >&2; echo "building the service failed" >&2; exit 1; }
service=$(realpath "$build/service/orvane-service")
nginx=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d "${TMPDIR:-/tmp}/orvbench-load.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

mkdir -p "$work/packages" "$work/static"
head -c $((1 << 20)) /dev/urandom >"$work/packages/OrvaneZuvo_1.0.0.001.zip"
printf 'version = Orvane_Zuvo_1.0.0.001\nfile = OrvaneZuvo_1.0.0.001.zip\nkind = rar\ndescription = Fixes and a faster sync\n' \
  >"$work/catalogue.txt"
# The request the updater posts with the shipped local.xml (an old client: it gets the offer).
cat >"$work/body.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<clientinfo>
    <operatingsystem>Windows-5.1-Service Pack 3</operatingsystem>
    <device>K27Q</device>
    <softwareversion>Orvane_Zuvo_0.0.0.000</softwareversion>
    <unsignedid>00e04c6a8b2f</unsignedid>
    <clientgroup>95002</clientgroup>
    <language>CHINESE</language>
    <Architecture>x86</Architecture>
    <OSCalSize>32bit</OSCalSize>
    <whetherauto>1</whetherauto>
    <extendParam>Orvane Zuvo</extendParam>
    <firmwareversion></firmwareversion>
    <auth></auth>
    <WinInISOVersion></WinInISOVersion>
    <MacInISOVersion></MacInISOVersion>
    <LinInISOVersion></LinInISOVersion>
    <OSLanguage>2052</OSLanguage>
    <Generation>Orvane_Zuvo_0.0.0.000</Generation>
</clientinfo>
XML
{
  echo 'wrk.method = "POST"'
  echo 'wrk.headers["Content-Type"] = "text/xml"'
  printf 'wrk.body = [[%s]]\n' "$(cat "$work/body.xml")"
} >"$work/post.lua"

static_port=$(free_port)
hop_port=$(free_port)
# Variant 0 is the service built here; its nginx also serves the two reference answers.
labels=("orvane-service")
programs=("$service")
for entry in ${COMPARE:-}; do
  labels+=("${entry%%=*}")
  programs+=("$(realpath "${entry#*=}")")
done
ports=()
instance_pids=()  # of variant 0, for the memory run
for v in "${!programs[@]}"; do
  mkdir -p "$work/v$v"
  port=$(free_port)
  ports+=("$port")
  extra=()
  [ "$v" -ne 0 ] || [ -z "$threads" ] || extra=(--threads "$threads")
  upstreams=()
  for i in 1 2; do
    "${programs[$v]}" --port 0 --quiet --catalogue "$work/catalogue.txt" --root "$work/packages" \
      --package-base "http://127.0.0.1:$port/packages" "${extra[@]}" >"$work/v$v/instance-$i.port" \
      2>"$work/v$v/instance-$i.log" &
    pids+=($!)
    echo $! >>"$work/v$v/pids"
    [ "$v" -ne 0 ] || instance_pids+=($!)
    for _ in $(seq 100); do [ -s "$work/v$v/instance-$i.port" ] && break; sleep 0.05; done
    upstreams+=(--instance "127.0.0.1:$(head -n1 "$work/v$v/instance-$i.port")")
  done
  service/deploy/make-nginx-conf.sh --listen "127.0.0.1:$port" --packages "$work/packages" "${upstreams[@]}" \
    --access-log off >"$work/v$v/orvane.conf"
done
cat >"$work/references.conf" <<CONF
    # The ceiling: the same nginx answering the same POST with a file of the answer's size.
    server {
        listen 127.0.0.1:$static_port;
        access_log off;
        location = /check {
            root $work/static;
            try_files /answer.xml =404;
            error_page 405 =200 /answer.xml;
            default_type "text/xml; charset=utf-8";
            add_header Cache-Control "no-store" always;
        }
        location = /answer.xml { root $work/static; default_type "text/xml; charset=utf-8"; }
    }
    # The proxy hop alone: the same kept-alive proxying as for the instances, to the static answer.
    upstream static_answer {
        server 127.0.0.1:$static_port;
        keepalive 64;
    }
    server {
        listen 127.0.0.1:$hop_port;
        access_log off;
        location = /check {
            proxy_pass http://static_answer;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
        }
    }
CONF
for v in "${!programs[@]}"; do
  confs=("$work/v$v/orvane.conf")
  [ "$v" -ne 0 ] || confs+=("$work/references.conf")
  service/deploy/nginx-main-conf.sh "$work/v$v" "${confs[@]}" >"$work/v$v/nginx.conf"
  "$nginx" -e "$work/v$v/nginx-error.log" -p "$work/v$v" -c "$work/v$v/nginx.conf" &
  pids+=($!)
done
for _ in $(seq 100); do
  up=1
  for p in "${ports[@]}" "$static_port" "$hop_port"; do listening "$p" || up=0; done
  [ "$up" -eq 1 ] && break
  sleep 0.05
done

curl -sf --data-binary @"$work/body.xml" "http://127.0.0.1:${ports[0]}/check" >"$work/static/answer.xml"
grep -q '<UpdateFile' "$work/static/answer.xml" || { echo "the check gave no offer" >&2; exit 1; }
curl -sf --data-binary @"$work/body.xml" "http://127.0.0.1:$static_port/check" | cmp -s - "$work/static/answer.xml" ||
  { echo "the static ceiling does not answer the POST with the file" >&2; exit 1; }
curl -sf --data-binary @"$work/body.xml" "http://127.0.0.1:$hop_port/check" | cmp -s - "$work/static/answer.xml" ||
  { echo "the proxied static answer differs from the file" >&2; exit 1; }
for v in "${!programs[@]}"; do
  curl -sf --data-binary @"$work/body.xml" "http://127.0.0.1:${ports[$v]}/check" | grep -q '<UpdateFile' ||
    { echo "${labels[$v]} gave no offer" >&2; exit 1; }
done

# CPU time (clock ticks) the processes listed in a file have used so far.
cpu_ticks() {
  local total=0 p
  for p in $(cat "$1"); do total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done
  echo "$total"
}
run_wrk() {  # name url seconds [pid file: CPU time of those processes is noted]
  local before=0
  [ -z "${4:-}" ] || before=$(cpu_ticks "$4")
  wrk -t2 -c"$connections" -d"$3s" --latency -s "$work/post.lua" "$2" >>"$work/wrk-$1.txt"
  [ -z "${4:-}" ] || echo "instance CPU ticks: $(($(cpu_ticks "$4") - before))" >>"$work/wrk-$1.txt"
  echo "----" >>"$work/wrk-$1.txt"
}
for v in "${!programs[@]}"; do run_wrk "warmup$v" "http://127.0.0.1:${ports[$v]}/check" 3 >/dev/null; done
for r in $(seq "$rounds"); do
  run_wrk static "http://127.0.0.1:$static_port/check" "$seconds"
  run_wrk hop "http://127.0.0.1:$hop_port/check" "$seconds"
  for v in "${!programs[@]}"; do run_wrk "check$v" "http://127.0.0.1:${ports[$v]}/check" "$seconds" "$work/v$v/pids"; done
done

# Memory: one minute of load on the check, resident memory of each instance every 5 s.
: >"$work/rss.txt"
wrk -t2 -c"$connections" -d"${memory_seconds}s" --latency -s "$work/post.lua" "http://127.0.0.1:${ports[0]}/check" \
  >"$work/wrk-memory.txt" &
wrk_pid=$!
start=$(date +%s)
while kill -0 "$wrk_pid" 2>/dev/null; do
  t=$(($(date +%s) - start))
  line="$t"
  for p in "${instance_pids[@]}"; do line+=" $(awk '/^VmRSS/ {print $2}' "/proc/$p/status")"; done
  echo "$line" >>"$work/rss.txt"
  sleep 5
done
wait "$wrk_pid"

load=$(cut -d' ' -f1-3 /proc/loadavg)
python3 - "$work" "$connections" "$seconds" "$rounds" "$(wc -c <"$work/static/answer.xml")" "$load" "$(getconf CLK_TCK)" "${labels[@]}" <<'PY'
import re, statistics, sys
work, conns, secs, rounds, size, load, tck = sys.argv[1:8]
labels = sys.argv[8:]

def ms(v, unit):
    return float(v) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]

def runs(name):
    out = []
    for block in open(f"{work}/wrk-{name}.txt").read().split("----"):
        rps = re.search(r"Requests/sec:\s+([\d.]+)", block)
        if not rps:
            continue
        lat = {p: ms(v, u) for p, v, u in re.findall(r"^\s+(50|99)%\s+([\d.]+)(us|ms|s)\s*$", block, re.M)}
        bad = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", block)
        total = re.search(r"(\d+) requests in", block)
        ticks = re.search(r"instance CPU ticks: (\d+)", block)
        cpu = int(ticks.group(1)) * 1e6 / int(tck) / int(total.group(1)) if ticks and total else None
        err = re.search(r"Socket errors:.*", block)
        out.append({"rps": float(rps.group(1)), "p50": lat.get("50", 0.0), "p99": lat.get("99", 0.0),
                    "bad": int(bad.group(1)) if bad else 0, "err": err.group(0) if err else "", "cpu": cpu})
    return out

static, hop, memory = runs("static"), runs("hop"), runs("memory")
checks = [runs(f"check{v}") for v in range(len(labels))]
check = checks[0]
med = lambda rs, k: statistics.median(r[k] for r in rs)
ceiling = med(static, "rps")
print(f"Check answers through nginx ({conns} concurrent clients, wrk, {rounds} alternating rounds of {secs} s;"
      f" answer {size} bytes; load average at the end {load})")
print("| workload | answers/s (median) | p50 ms | p99 ms | non-2xx | vs static ceiling | instance CPU µs/answer |")
print("|---|---|---|---|---|---|---|")
rows = [("nginx: static answer file (ceiling)", static), ("nginx -> nginx static answer (proxy hop alone)", hop)]
rows += [(f"nginx -> 2 {label} instances", rs) for label, rs in zip(labels, checks)]
rows += [(f"same ({labels[0]}), one-minute memory run", memory)]
for name, rs in rows:
    cpu = [r["cpu"] for r in rs if r["cpu"] is not None]
    print("| %s | %.0f | %.2f | %.2f | %d | %.2fx | %s |" % (name, med(rs, "rps"), med(rs, "p50"), med(rs, "p99"),
                                                          sum(r["bad"] for r in rs), med(rs, "rps") / ceiling,
                                                          "%.1f" % statistics.median(cpu) if cpu else ""))
    for r in rs:
        if r["err"]:
            print("  %s: %s" % (name, r["err"]))
ratio = med(check, "rps") / ceiling
print("target: check at least 0.50x of the static ceiling -> %.2fx: %s" % (ratio, "met" if ratio >= 0.5 else "MISSED"))
print("check vs the proxy hop alone: %.2fx" % (med(check, "rps") / med(hop, "rps")))
for label, rs in zip(labels[1:], checks[1:]):
    print("%s vs %s: %.2fx" % (labels[0], label, med(check, "rps") / med(rs, "rps")))

rows = [list(map(int, l.split())) for l in open(f"{work}/rss.txt") if l.strip()]
print()
print(f"Resident memory of each instance under load, sampled every 5 s over {rows[-1][0]} s (KiB)")
print("| instance | at start | after 10 s | peak | at end | end vs 10 s | flat |")
print("|---|---|---|---|---|---|---|")
for i in range(1, len(rows[0])):
    col = [r[i] for r in rows]
    warm = next((r[i] for r in rows if r[0] >= 10), col[0])
    growth = col[-1] - warm
    flat = growth <= max(1024, warm * 0.05)
    print("| %d | %d | %d | %d | %d | %+d | %s |" % (i, col[0], warm, max(col), col[-1], growth, "flat" if flat else "GROWING"))
PY
