#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest (CMAKE_CROSSCOMPILING_EMULATOR) and the scripts:
# x86-64 programs under wine64, i686 ones under Wine's 32-bit loader through QEMU's user-mode
# emulator (scripts/wine32-loader.sh). One prefix per user of this script (ORV_WINEPREFIX, else
# one per build tree), created once; message boxes are recorded instead of shown.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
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

# The machine field of a PE file's header: 014c for i686, 8664 for x86-64.
pe_machine() {
  local at
  at=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$at" ] && od -An -tx2 -j$((at + 4)) -N2 "$1" 2>/dev/null | tr -d ' '
}
i686=0
[ -f "$exe" ] && [ "$(pe_machine "$exe")" = 014c ] && i686=1
# Emulated programs run several times slower: the tests' short time limits stretch to match.
[ $i686 = 1 ] && export ORV_TEST_TIME_SCALE=${ORV_TEST_TIME_SCALE:-4}

# A prefix made through the 32-bit route runs programs of both kinds; one made by wine64 alone has
# no 32-bit system folder, and updating it later does not fill one. So the first program decides,
# and .ready records which kind the prefix is.
whole() { [ -f "$WINEPREFIX/.ready" ] && [ -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ]; }
if ! whole; then
  mkdir -p "$WINEPREFIX"
  # Creating a prefix is not safe to run twice at once (CTest runs tests in parallel).
  (
    flock 9
    if ! whole; then
      # Not made yet, or marked ready while incomplete by an older form of this script.
      rm -f "$WINEPREFIX/.ready"
      find "$WINEPREFIX" -mindepth 1 -delete
      kind=x86_64 loader=/usr/lib/wine/wine64
      if [ $i686 = 1 ]; then kind=i686 loader=$("$here/wine32-loader.sh") || exit 1; fi
      # A first start can end before the system folder is filled (seen once on a loaded machine:
      # every program then fails with "could not load kernel32.dll"): the half-made prefix goes
      # and the start is tried again; a prefix is only marked ready once it is whole.
      for attempt in 1 2 3; do
        "$loader" wineboot -i >/dev/null 2>&1
        /usr/lib/wine/wineserver -w 2>/dev/null
        [ -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ] && break
        echo "wine-run: the new prefix $WINEPREFIX is incomplete (attempt $attempt); making it again" >&2
        /usr/lib/wine/wineserver -k 2>/dev/null
        find "$WINEPREFIX" -mindepth 1 -delete
      done
      if [ ! -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ]; then
        echo "wine-run: Wine could not make the prefix $WINEPREFIX" >&2
        exit 1
      fi
      # Wine links the user's shell folders to $HOME: give the prefix folders of its own, so tests
      # that write to the desktop stay inside the prefix.
      for l in "$WINEPREFIX"/drive_c/users/*/*; do
        if [ -L "$l" ]; then rm -f "$l" && mkdir -p "$l"; fi
      done
      echo "$kind" >"$WINEPREFIX/.ready"
    fi
  ) 9>"$WINEPREFIX.lock" || exit 1
fi
if [ "$(cat "$WINEPREFIX/.ready")" = i686 ]; then
  loader=$("$here/wine32-loader.sh") || exit 1
elif [ $i686 = 1 ]; then
  echo "wine-run: $WINEPREFIX was made for x86-64 programs only; $exe is i686 (use another prefix)" >&2
  exit 1
else
  loader=/usr/lib/wine/wine64
fi
exec "$loader" "$exe" "$@"
