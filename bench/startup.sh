#!/usr/bin/env bash
# Start-up time of "OrvaneUpdater -mini" to the loading page's title, against a minimal WebKitGTK program loading the same page.
# Usage: bench/startup.sh [BUILD_DIR] [RUNS]   (BUILD_DIR defaults to build; needs stage/ built there)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
runs=${2:-10}
stage=$build/stage
[ -x "$stage/OrvaneUpdater" ] && [ -d "$stage/installer" ] && [ -d "$stage/config" ] || {
  echo "build $build first (OrvaneUpdater, installer_stage, config_stage)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/floor" bench/startup-floor.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
mkdir -p "$work/app" "$work/home" "$work/tmp"
cp -r "$stage/." "$work/app/"
# The check must not reach anything: nothing listens on port 1.
sed -i 's#<url>[^<]*</url>#<url>http://127.0.0.1:1/check</url>#; s#<defurl>[^<]*</defurl>#<defurl>http://127.0.0.1:1/check</defurl>#' \
  "$work/app/config/config.xml"
uri="file://$work/app/installer/home.html#/loading"

cat > "$work/measure.py" <<'PY'
import os, signal, statistics, subprocess, sys, time
work, uri, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
env = dict(os.environ, HOME=work + "/home", TMPDIR=work + "/tmp", NO_AT_BRIDGE="1")

def once(argv, trace):
    if os.path.exists(trace):
        os.unlink(trace)
    start = time.monotonic()
    proc = subprocess.Popen(argv, cwd=work + "/app", env=dict(env, ORVANE_TRACE=trace),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = None
    while time.monotonic() - start < 30:
        try:
            with open(trace) as f:
                if any(line.split(" ", 1)[1].strip() == "title loading" for line in f if " " in line):
                    elapsed = time.monotonic() - start
                    break
        except FileNotFoundError:
            pass
        time.sleep(0.002)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    time.sleep(0.3)  # let the web processes go before the next start
    if elapsed is None:
        sys.exit("no loading title from " + argv[0])
    return elapsed * 1000

updater, floor = [], []
once([work + "/floor", uri, work + "/floor.trace"], work + "/floor.trace")  # warm the file cache
for _ in range(runs):  # interleaved, so both see the same machine load
    updater.append(once([work + "/app/OrvaneUpdater", "-mini"], work + "/updater.trace"))
    floor.append(once([work + "/floor", uri, work + "/floor.trace"], work + "/floor.trace"))

def row(name, values):
    return "| %-36s | %8.0f | %8.0f | %8.0f |" % (name, statistics.median(values), min(values), max(values))
print("Start to \"loading\" title, %d runs each, milliseconds" % runs)
print("| %-36s | %8s | %8s | %8s |" % ("program", "median", "min", "max"))
print("|%s|%s|%s|%s|" % ("-" * 38, "-" * 10, "-" * 10, "-" * 10))
print(row("OrvaneUpdater -mini", updater))
print(row("minimal WebKitGTK program (floor)", floor))
print("ratio (median updater / median floor): %.2f" % (statistics.median(updater) / statistics.median(floor)))
PY
xvfb-run -a -s "-screen 0 1280x1024x24" python3 "$work/measure.py" "$work" "$uri" "$runs"
