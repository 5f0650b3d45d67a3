#!/usr/bin/env bash
# Installs what is needed, builds the plain and the sanitizer tree, runs all tests; then
# builds the Windows tree and runs its tests under Wine (headless, its own Wine prefix).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON
# Scratch folders of the tests stay inside the build tree, never in the user's own folders
# (without TMPDIR the programs would use the user's cache folder).
export TMPDIR="$PWD/build/test-tmp"
rm -rf "$TMPDIR" && mkdir -m 0700 "$TMPDIR"
# The same for the updater's durable per-user record: never the user's own state folder.
export XDG_STATE_HOME="$PWD/build/test-state"
rm -rf "$XDG_STATE_HOME" && mkdir -m 0700 "$XDG_STATE_HOME"
ctest --test-dir build --output-on-failure --timeout 600
# The window and end-to-end runs too: every end path must leave no sanitizer report.
ctest --test-dir build-asan -L "unit|gui" --output-on-failure --timeout 600
# The fuzz targets link the programs' own layer libraries: they are built (not run) so that
# they cannot drift from them; their saved inputs are replayed by CTest above.
fuzz/run.sh --build >/dev/null

# Windows: third-party libraries from Debian sources (once), the programs, tests under Wine.
start=$SECONDS
# Its protocol tests use the Linux tree's service and peer host (built above).
scripts/build-windows.sh build-win -DORVANE_LINUX_BUILD="$PWD/build"
status=0
# A test program that fails is run once more (and its first failure stays in the output):
# a window test under Wine + Xvfb has hung once in its pointer steps, cause not yet found.
(unset DISPLAY; ctest --test-dir build-win --output-on-failure --timeout 600 --repeat until-pass:2) || status=$?
# The Wine servers of the private prefixes (the second one's screen is at 144 DPI) are
# stopped, as everything the tests started.
for prefix in build-win/wine build-win/wine-dpi144; do
  WINEPREFIX="$PWD/$prefix" wineserver -k 2>/dev/null || true
done
echo "Windows build and tests under Wine: $((SECONDS - start)) s"
exit $status
