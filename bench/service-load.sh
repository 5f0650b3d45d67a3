#!/usr/bin/env bash
# Check answers per second through nginx in front of two service instances, against the same
# nginx serving a static answer file of the same size (the ceiling), with p99 latency, and
# against nginx passing the check to its own static answer over kept-alive connections (what
# the proxy hop alone costs); then the resident memory of each instance sampled over a
# one-minute run under load.
#   bench/service-load.sh [BUILD_DIR]     (default: build-bench, a Release tree of the service)
# Environment: CONNECTIONS (64 concurrent clients), SECONDS_EACH (10), ROUNDS (2),
# MEMORY_SECONDS (60). Needs nginx, wrk, python3.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${1:-build-bench}
connections=${CONNECTIONS:-64}
seconds=${SECONDS_EACH:-10}
rounds=${ROUNDS:-2}
memory_seconds=${MEMORY_SECONDS:-60}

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

port=$(free_port)
static_port=$(free_port)
hop_port=$(free_port)
instance_pids=()
upstreams=()
for i in 1 2; do
  "$service" --port 0 --quiet --catalogue "$work/catalogue.txt" --root "$work/packages" \
    --package-base "http://127.0.0.1:$port/packages" >"$work/instance-$i.port" 2>"$work/instance-$i.log" &
  pids+=($!)
  instance_pids+=($!)
  for _ in $(seq 100); do [ -s "$work/instance-$i.port" ] && break; sleep 0.05; done
  upstreams+=(--instance "127.0.0.1:$(head -n1 "$work/instance-$i.port")")
done
service/deploy/make-nginx-conf.sh --listen "127.0.0.1:$port" --packages "$work/packages" "${upstreams[@]}" \
  --access-log off >"$work/orvane.conf"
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
service/deploy/nginx-main-conf.sh "$work" "$work/orvane.conf" "$work/references.conf" >"$work/nginx.conf"
"$nginx" -e "$work/nginx-error.log" -p "$work" -c "$work/nginx.conf" &
pids+=($!)
for _ in $(seq 100); do listening "$port" && listening "$static_port" && listening "$hop_port" && break; sleep 0.05; done

curl -sf --data-binary @"$work/body.xml" "http://127.0.0.1:$port/check" >"$work/static/answer.xml"
grep -q '<UpdateFile' "$work/static/answer.xml" || { echo "the check gave no offer" >&2; exit 1; }
curl -sf --data-binary @"$work/body.xml" "http://127.0.0.1:$static_port/check" | cmp -s - "$work/static/answer.xml" ||
  { echo "the static ceiling does not answer the POST with the file" >&2; exit 1; }
curl -sf --data-binary @"$work/body.xml" "http://127.0.0.1:$hop_port/check" | cmp -s - "$work/static/answer.xml" ||
  { echo "the proxied static answer differs from the file" >&2; exit 1; }

run_wrk() {  # name url seconds
  wrk -t2 -c"$connections" -d"$3s" --latency -s "$work/post.lua" "$2" >>"$work/wrk-$1.txt"
  echo "----" >>"$work/wrk-$1.txt"
}
run_wrk warmup "http://127.0.0.1:$port/check" 3 >/dev/null
for r in $(seq "$rounds"); do
  run_wrk static "http://127.0.0.1:$static_port/check" "$seconds"
  run_wrk hop "http://127.0.0.1:$hop_port/check" "$seconds"
  run_wrk check "http://127.0.0.1:$port/check" "$seconds"
done

# Memory: one minute of load on the check, resident memory of each instance every 5 s.
: >"$work/rss.txt"
wrk -t2 -c"$connections" -d"${memory_seconds}s" --latency -s "$work/post.lua" "http://127.0.0.1:$port/check" \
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
python3 - "$work" "$connections" "$seconds" "$rounds" "$(wc -c <"$work/static/answer.xml")" "$load" <<'PY'
import re, statistics, sys
work, conns, secs, rounds, size, load = sys.argv[1:]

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
        err = re.search(r"Socket errors:.*", block)
        out.append({"rps": float(rps.group(1)), "p50": lat.get("50", 0.0), "p99": lat.get("99", 0.0),
                    "bad": int(bad.group(1)) if bad else 0, "err": err.group(0) if err else ""})
    return out

static, hop, check, memory = runs("static"), runs("hop"), runs("check"), runs("memory")
med = lambda rs, k: statistics.median(r[k] for r in rs)
ceiling = med(static, "rps")
print(f"Check answers through nginx ({conns} concurrent clients, wrk, {rounds} alternating rounds of {secs} s;"
      f" answer {size} bytes; load average at the end {load})")
print("| workload | answers/s (median) | p50 ms | p99 ms | non-2xx | vs static ceiling |")
print("|---|---|---|---|---|---|")
for name, rs in (("nginx: static answer file (ceiling)", static),
                 ("nginx -> nginx static answer (proxy hop alone)", hop),
                 ("nginx -> 2 orvane-service instances", check),
                 ("same, one-minute memory run", memory)):
    print("| %s | %.0f | %.2f | %.2f | %d | %.2fx |" % (name, med(rs, "rps"), med(rs, "p50"), med(rs, "p99"),
                                                     sum(r["bad"] for r in rs), med(rs, "rps") / ceiling))
    for r in rs:
        if r["err"]:
            print("  %s: %s" % (name, r["err"]))
ratio = med(check, "rps") / ceiling
print("target: check at least 0.50x of the static ceiling -> %.2fx: %s" % (ratio, "met" if ratio >= 0.5 else "MISSED"))
print("check vs the proxy hop alone: %.2fx" % (med(check, "rps") / med(hop, "rps")))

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
