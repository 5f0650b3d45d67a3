#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix: wine-run.sh PREFIX PROGRAM [ARGS...]
# The prefix (32-bit) is made on first use; nothing of the user's own Wine is touched.
# CTest uses this as the cross-compiling emulator of the Windows build tree. With
# ORVANE_WINE_DPI set (144 is 150 %), a new prefix gets that screen DPI (LogPixels).
set -euo pipefail
prefix=$(realpath -m "$1")
shift
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers, no crash dialog.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winedbg.exe=d"}
wine=$(command -v wine || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine
if [ ! -f "$prefix/.ready" ]; then
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$prefix/.ready" ]; then
      wineboot -i >/dev/null 2>&1 || "$wine" wineboot -i >/dev/null 2>&1
      if [ -n "${ORVANE_WINE_DPI:-}" ]; then
        "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$ORVANE_WINE_DPI" /f >/dev/null 2>&1
      fi
      wineserver -w
      touch "$prefix/.ready"
    fi
  ) 9>"$prefix.lock"
fi
exec "$wine" "$@"
