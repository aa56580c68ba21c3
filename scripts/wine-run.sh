#!/usr/bin/env bash
# Runs a Windows x86-64 program under wine64 for CTest (CMAKE_CROSSCOMPILING_EMULATOR) and the
# scripts. One prefix per user of this script (ORV_WINEPREFIX, else one per build tree), created
# once; message boxes are recorded instead of shown.
set -u
exe=$1; shift
if [ -z "${ORV_WINEPREFIX:-}" ]; then
  # The build tree is the nearest folder above the program that holds CMakeCache.txt.
  d=$(cd "$(dirname "$exe")" && pwd)
  while [ "$d" != / ] && [ ! -f "$d/CMakeCache.txt" ]; do d=$(dirname "$d"); done
  [ "$d" = / ] && d=${TMPDIR:-/tmp}
  ORV_WINEPREFIX="$d/wineprefix"
fi
export WINEPREFIX=$ORV_WINEPREFIX WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export ORV_HEADLESS_MSGBOX=${ORV_HEADLESS_MSGBOX:-1}
if [ ! -f "$WINEPREFIX/.ready" ]; then
  mkdir -p "$WINEPREFIX"
  # Creating a prefix is not safe to run twice at once (CTest runs tests in parallel).
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.ready" ]; then
      /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
      /usr/lib/wine/wineserver -w 2>/dev/null
      # Wine links the user's shell folders to $HOME: give the prefix folders of its own, so tests
      # that write to the desktop stay inside the prefix.
      for l in "$WINEPREFIX"/drive_c/users/*/*; do
        if [ -L "$l" ]; then rm -f "$l" && mkdir -p "$l"; fi
      done
      touch "$WINEPREFIX/.ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec /usr/lib/wine/wine64 "$exe" "$@"
