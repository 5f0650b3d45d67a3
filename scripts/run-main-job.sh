#!/usr/bin/env bash
# Main job: builds everything, serves a sample update from the bundled service on
# 127.0.0.1:18480 and runs the launcher for real, twice (update, then nothing new).
# With a display the user clicks through the window. Without one ($DISPLAY unset, or
# ORVANE_HEADLESS=1) it runs under Xvfb, clicks the page elements like a user, saves a
# screenshot of every page it passes and prints where they are.
#
# Environment: ORVANE_DEMO_DIR (default build/demo) holds everything of the run;
# ORVANE_BUILD_DIR (default build) is the build tree; ORVANE_SKIP_DEPS=1 skips the
# package installation, ORVANE_SKIP_BUILD=1 the build.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=$repo/${ORVANE_BUILD_DIR:-build}

[ "${ORVANE_SKIP_DEPS:-0}" = 1 ] || scripts/install-deps.sh
[ "${ORVANE_SKIP_BUILD:-0}" = 1 ] || scripts/build.sh "$build"

demo=${ORVANE_DEMO_DIR:-$build/demo}
version=Orvane_Zuvo_1.0.0.001
package=OrvaneZuvo_1.0.0.001.zip
port=18480
headless=0
newver_after_run1=
if [ -z "${DISPLAY:-}" ] || [ "${ORVANE_HEADLESS:-0}" = 1 ]; then headless=1; fi

rm -rf "$demo"
mkdir -p "$demo/tmp" "$demo/home" "$demo/service" "$demo/screens"
chmod 700 "$demo/tmp"
tmp=$demo/tmp                      # the temporary folder of the run: work folder, suite, version file
work=$tmp/OrvaneUpdate

say() { printf '[main job] %s\n' "$*"; }

service_pid=
xvfb_pid=
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# ---- the update on offer ----
tools/make-sample-package.sh "$build/tools/sample-installer/sample-installer" "$demo/service/$package" "$version" >/dev/null
echo "# releases of the main job" >"$demo/service/catalogue.txt"
# Signed like a release: with the build's demo key, whose public key the staged config.xml
# carries (ORVANE_SIGNING_KEY names another secret key, e.g. the publisher's).
signing_key=${ORVANE_SIGNING_KEY:-$build/demo-key/minisign.key}
check_key=()
[ -n "${ORVANE_SIGNING_KEY:-}" ] || check_key=(--public-key "$build/demo-key/minisign.pub")
# The release statement says that $version is the newest release: the second run believes
# "up to date" because the publisher's signed statement confirms it (the staged config.xml
# names http://127.0.0.1:18480/packages/latest.statement).
tools/publish-package.sh --kind rar --description "Fixes and a faster sync" "${check_key[@]}" \
  --statement "$demo/service/latest.statement" "$demo/service/$package" "$version" "$signing_key" \
  "$demo/service/catalogue.txt" >/dev/null
say "package $demo/service/$package (install/install.exe = the sample installer), version $version, signed: $package.minisig"
say "release statement $demo/service/latest.statement: $(tr '\n' ' ' <"$demo/service/latest.statement")"

# Paced to about five seconds for the package, so the progress bar can be seen moving.
"$build/service/orvane-service" --catalogue "$demo/service/catalogue.txt" --root "$demo/service" --port "$port" \
  --rate $(( $(stat -c %s "$demo/service/$package") / 5 + 1 )) \
  >"$demo/service/port" 2>"$demo/service/requests.log" &
service_pid=$!
for _ in $(seq 100); do
  [ -s "$demo/service/port" ] && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$demo/service/port" ]; then
  say "the update service did not start (is port $port in use?):"
  cat "$demo/service/requests.log" >&2
  exit 1
fi
say "update service on http://127.0.0.1:$port (pid $service_pid), requests logged to $demo/service/requests.log"

# ---- display ----
if [ "$headless" = 1 ]; then
  exec 3>"$demo/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 2>"$demo/xvfb.log" &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 100); do [ -s "$demo/display" ] && break; sleep 0.1; done
  [ -s "$demo/display" ] || { say "Xvfb did not start"; cat "$demo/xvfb.log" >&2; exit 1; }
  export DISPLAY=:$(head -1 "$demo/display")
  say "no display given: running under Xvfb on $DISPLAY, clicking like a user"

  # Where the buttons are drawn: the same pages in the same engine at the window's size.
  "$build/tools/page-probe/page-probe" "$build/stage/installer" \
    go loading run "setdftype('rar','mini')" go newver rect newver_btn_update \
    go download run "changeDownProcress('install','100')" rect progress_btn_finish \
    go info rect btn_info_close >"$demo/positions"
fi

# ---- helpers over the updater's event trace ----
trace=
wait_line() {  # wait_line PATTERN SECONDS: true once a trace line matches
  local pattern=$1 limit=$2 i
  for ((i = 0; i < limit * 10; i++)); do
    grep -Eq "$pattern" "$trace" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
shot() {
  local file=$demo/screens/$1.png
  sleep 0.4 # the page has just faded in
  /usr/bin/import -window root "$file"
  say "screenshot $file"
}
click() {  # click ID: moves the pointer onto the element and presses the button
  local id=$1 pos window geometry
  pos=$(awk -v id="$id" '$1 == id { print $2, $3 }' "$demo/positions")
  [ -n "$pos" ] && [ "$pos" != "-" ] || { say "no position for $id"; return 1; }
  window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Orvane Upgrade$' | head -1)
  geometry=$(xdotool getwindowgeometry --shell "$window")
  local wx wy
  wx=$(sed -n 's/^X=//p' <<<"$geometry")
  wy=$(sed -n 's/^Y=//p' <<<"$geometry")
  set -- $pos
  # The page view starts 33 pixels below the window's top edge.
  xdotool mousemove --sync $((wx + $1)) $((wy + 33 + $2)) click 1
  wait_line " click $id\$" 5 || { say "the click on $id did not arrive"; return 1; }
  say "clicked $id"
}
close_window() {  # the window's own close button, top right
  local window geometry wx wy
  window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Orvane Upgrade$' | head -1)
  geometry=$(xdotool getwindowgeometry --shell "$window")
  wx=$(sed -n 's/^X=//p' <<<"$geometry")
  wy=$(sed -n 's/^Y=//p' <<<"$geometry")
  xdotool mousemove --sync $((wx + 583)) $((wy + 13)) click 1
  say "clicked the close button"
}
updater_running() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$work/OrvaneUpdater" ] && return 0
  done
  return 1
}
launch() {  # launch N: one launcher run with its own trace
  # The previous run's updater holds the work folder's lock until its process has gone
  # (a little after its last trace line): a launcher started before then leaves the folder alone.
  local i
  for ((i = 0; i < 150; i++)); do updater_running || break; sleep 0.2; done
  trace=$demo/run$1-trace.log
  say "run $1: launcher (TMPDIR=$tmp), trace $trace"
  # The updater inherits these streams: its transfer trace goes to the run's output file.
  env TMPDIR="$tmp" HOME="$demo/home" XDG_STATE_HOME="$demo/home/.local/state" ORVANE_TRACE="$trace" "$build/launcher/launcher" \
    >>"$demo/run$1-output.log" 2>&1
  say "run $1: launcher exited with $?"
}
wait_end() {
  while ! grep -q " exit$" "$trace" 2>/dev/null; do
    sleep 0.2
    updater_running || break
  done
}

# ---- run 1: the update ----
launch 1
if [ "$headless" = 1 ]; then
  # A quick answer may replace the loading page before it has reported itself.
  wait_line ' title (loading|newver|info)$' 30 && grep -q ' title loading$' "$trace" && shot 1-loading
  if wait_line ' title (newver|info)$' 60 && grep -q ' title newver$' "$trace"; then
    shot 2-offer
    click newver_btn_update || true
    wait_line ' title download$' 30 && wait_line "changeDownProcress\\('download','[2-9][0-9]'\\)" 30 && shot 3-progress
    if wait_line "changeDownProcress\\('install','100'\\)| title info\$" 120; then
      if grep -q ' title info$' "$trace"; then
        shot 4-error
        click btn_info_close || true
      else
        shot 4-finished # the completion text "Installation complete", the animation stopped
        click progress_btn_finish || true
      fi
    fi
  else
    shot 2-error
    click btn_info_close || true
  fi
  wait_line ' exit$' 20 || say "run 1: the updater did not end"
  newver_after_run1=$(sed -n 's:.*<newver>\(.*\)</newver>.*:\1:p' "$work/config/local.xml" 2>/dev/null)
else
  say "click through the window: the offer, then the update button, then the finish button"
  wait_end
fi

# ---- run 2: nothing new is expected once the suite is installed ----
launch 2
if [ "$headless" = 1 ]; then
  wait_line ' title (loading|newver|info)$' 30 && grep -q ' title loading$' "$trace" && shot 5-second-run-loading
  if wait_line ' title (newver|info)$' 60; then
    if grep -q ' title info$' "$trace"; then
      wait_line " script showInfo\\('error','[a-z]+'\\)\$" 10 || true
      if grep -q " script showInfo('error','uptodate')$" "$trace"; then
        shot 6-second-run-up-to-date
      else
        shot 6-second-run-error
        say "run 2: the error page instead of \"up to date\": $(grep -o "showInfo('error','[a-z]*')" "$trace" | tail -1)"
      fi
      click btn_info_close || true
    else
      shot 6-second-run-offer
      say "run 2: the same version is offered again although the installer recorded it in"
      say "       $tmp/Configuration.ver"
      close_window
    fi
  fi
  wait_line ' exit$' 20 || say "run 2: the updater did not end"
else
  say "second run: close the window when you have seen it"
  wait_end
fi

# ---- what happened ----
echo
say "results"
say "  installed suite:   $tmp/OrvaneSuite ($(ls "$tmp/OrvaneSuite" 2>/dev/null | tr '\n' ' '))"
say "  install log:       $(cat "$tmp/OrvaneSuite/install.log" 2>/dev/null || echo none)"
say "  Configuration.ver: $(tr -d '\r' <"$tmp/Configuration.ver" 2>/dev/null | grep PCVersNum || echo none)"
record=$demo/home/.local/state/Orvane/record
confirmed=$(sed -n 's/^confirmed=//p' "$record" 2>/dev/null || true)
say "  durable record:    $(sed -n 's/^installed=//p' "$record" 2>/dev/null || true) installed; last check confirmed by the statement: $([ -n "$confirmed" ] && date -u -d "@$confirmed" +%Y-%m-%dT%H:%M:%SZ || echo never) ($record)"
for n in 1 2; do
  t=$demo/run$n-trace.log
  say "  run $n pages:      $(grep -oE ' title (loading|newver|download|info|setting)$' "$t" 2>/dev/null | awk '{print $2}' | tr '\n' ' ')"
  say "  run $n reason:     $(grep -o "showInfo('error','[a-z]*')" "$t" 2>/dev/null | tail -1 | sed "s/.*,'\(.*\)')/\1/" || true)"
  say "  run $n ended:      $(grep -q ' exit$' "$t" 2>/dev/null && echo yes || echo no)"
done
[ "$headless" = 1 ] && say "  newver after run 1: $newver_after_run1 (local.xml of the work folder)"
say "  service requests:  $(grep -c . "$demo/service/requests.log" 2>/dev/null || echo 0)"
if [ "$headless" = 1 ]; then
  say "  screenshots:       $demo/screens/"
  ls -1 "$demo/screens" | sed 's/^/[main job]     /'
fi
say "stopping the update service"
