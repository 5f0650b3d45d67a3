#!/usr/bin/env bash
# Time from "launcher" start to the offer page's title, against its fixed waits (timer 1, the route change's two fades) plus the window floor.
# Usage: bench/first-offer.sh [BUILD_DIR] [RUNS]   (BUILD_DIR defaults to build; needs launcher,
# orvane-service, sample-installer and stage/ built there). The launcher's payload points at
# the service on 127.0.0.1:18480, so that port must be free.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
runs=${2:-8}
for f in launcher/launcher service/orvane-service tools/sample-installer/sample-installer stage/installer/home.html; do
  [ -e "$build/$f" ] || { echo "build $build first (missing $f)" >&2; exit 1; }
done

work=$(mktemp -d)
service_pid=
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The peer: the window issue's floor, a minimal WebKitGTK program loading the same page.
cc -O2 -o "$work/floor" bench/startup-floor.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
mkdir -p "$work/tmp" "$work/home" "$work/service" "$work/pages"
chmod 700 "$work/tmp"
cp -r "$build/stage/installer/." "$work/pages/"

tools/make-sample-package.sh "$build/tools/sample-installer/sample-installer" "$work/service/package.zip" \
  Orvane_Zuvo_1.0.0.001 >/dev/null
printf 'version = Orvane_Zuvo_1.0.0.001\nfile = package.zip\nkind = rar\n' >"$work/service/catalogue.txt"
"$build/service/orvane-service" --catalogue "$work/service/catalogue.txt" --root "$work/service" --port 18480 --quiet \
  >"$work/service/port" 2>"$work/service/errors" &
service_pid=$!
for _ in $(seq 100); do [ -s "$work/service/port" ] && break; sleep 0.1; done
[ -s "$work/service/port" ] || { echo "the service did not start on 18480:" >&2; cat "$work/service/errors" >&2; exit 1; }

cat >"$work/measure.py" <<'PY'
import os, signal, statistics, subprocess, sys, time
work, build, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
env = dict(os.environ, HOME=work + "/home", TMPDIR=work + "/tmp", NO_AT_BRIDGE="1")
updater = work + "/tmp/OrvaneUpdate/OrvaneUpdater"

def wait_title(trace, title, start, limit=30):
    while time.monotonic() - start < limit:
        try:
            with open(trace) as f:
                if any(line.split(" ", 1)[1].strip() == "title " + title for line in f if " " in line):
                    return (time.monotonic() - start) * 1000
        except FileNotFoundError:
            pass
        time.sleep(0.002)
    sys.exit("no %s title within %d s (%s)" % (title, limit, trace))

def stop_updater():
    # The updater the launcher started: found by its exact program path in our folder.
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/exe" % pid) == updater:
                os.kill(int(pid), signal.SIGTERM)
        except OSError:
            pass
    time.sleep(0.5)  # let the web processes go before the next start

def launcher_once():
    trace = work + "/launcher.trace"
    if os.path.exists(trace):
        os.unlink(trace)
    start = time.monotonic()
    subprocess.run([build + "/launcher/launcher"], env=dict(env, ORVANE_TRACE=trace),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    loading = wait_title(trace, "loading", start)
    offer = wait_title(trace, "newver", start)
    stop_updater()
    # The updater's own clock: from timer 1's tick to the offer's title (check, answer, route change).
    stamps = {}
    with open(trace) as f:
        for line in f:
            parts = line.split(" ", 1)
            if len(parts) == 2 and parts[1].strip() in ("timer 1", "title newver"):
                stamps.setdefault(parts[1].strip(), int(parts[0]))
    return loading, offer, stamps["title newver"] - stamps["timer 1"]

def floor_once():
    trace = work + "/floor.trace"
    if os.path.exists(trace):
        os.unlink(trace)
    start = time.monotonic()
    proc = subprocess.Popen([work + "/floor", "file://" + work + "/pages/home.html#/loading", trace],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = wait_title(trace, "loading", start)
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=10)
    time.sleep(0.3)
    return elapsed

floor_once()  # warm the file cache
offers, loadings, floors, ticks = [], [], [], []
for _ in range(runs):  # interleaved, so both see the same machine load
    loading, offer, tick = launcher_once()
    loadings.append(loading)
    offers.append(offer)
    ticks.append(tick)
    floors.append(floor_once())

waits = 2000 + 2 * 600
floor = statistics.median(floors)
offer = statistics.median(offers)
reference = waits + floor
def row(name, values):
    return "| %-48s | %8.0f | %8.0f | %8.0f |" % (name, statistics.median(values), min(values), max(values))
print("launcher start to the offer page's title, %d runs each, milliseconds" % runs)
print("| %-48s | %8s | %8s | %8s |" % ("measure", "median", "min", "max"))
print("|%s|%s|%s|%s|" % ("-" * 50, "-" * 10, "-" * 10, "-" * 10))
print(row("launcher start -> \"newver\" title", offers))
print(row("launcher start -> \"loading\" title", loadings))
print(row("floor: WebKitGTK program -> \"loading\" title", floors))
print(row("timer 1 tick -> \"newver\" title (updater clock)", ticks))
print("fixed waits: timer 1 2000 + two fades 2 x 600 = %d" % waits)
print("reference (fixed waits + floor median): %.0f" % reference)
print("overhead beyond the waits (median - reference): %+.0f ms; ratio %.2f" % (offer - reference, offer / reference))
print("the floor runs while timer 1 waits, so the reference counts it twice; on the updater's own clock,")
print("check + answer + route change take %.0f ms against the 1200 ms of the two fades: %+.0f ms beyond them"
      % (statistics.median(ticks), statistics.median(ticks) - 1200))
PY
xvfb-run -a -s "-screen 0 1024x768x24" python3 "$work/measure.py" "$work" "$build" "$runs"
