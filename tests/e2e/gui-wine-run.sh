#!/usr/bin/env bash
# Runs a Windows program under Wine on a display: the caller's $DISPLAY when it has one,
# otherwise a private Xvfb with the xcompmgr compositor (per-pixel-alpha windows show only with a
# compositor). Used as the emulator of the window tests and by the end-to-end script.
#
# GUI runs get a Wine prefix of their own (ORV_GUI_WINEPREFIX, else <build tree>/wineprefix-gui):
# Wine's desktop process stays bound to the display it started on, so the prefix's server is
# waited for before a private display goes away.
set -u
here=$(cd "$(dirname "$0")" && pwd)
exe=$1
shift
if [ -z "${ORV_GUI_WINEPREFIX:-}" ]; then
  d=$(cd "$(dirname "$exe")" && pwd)
  while [ "$d" != / ] && [ ! -f "$d/CMakeCache.txt" ]; do d=$(dirname "$d"); done
  [ "$d" = / ] && d=${TMPDIR:-/tmp}
  ORV_GUI_WINEPREFIX="$d/wineprefix-gui"
fi
export ORV_WINEPREFIX=$ORV_GUI_WINEPREFIX

xvfb_pid=""
comp_pid=""
stop_display() {
  WINEPREFIX=$ORV_WINEPREFIX /usr/lib/wine/wineserver -w 2>/dev/null
  [ -n "$comp_pid" ] && kill "$comp_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
}
if [ -z "${DISPLAY:-}" ]; then
  fdfile=$(mktemp)
  Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$fdfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$fdfile" ] && break; sleep 0.1; done
  num=$(head -n1 "$fdfile")
  rm -f "$fdfile"
  if [ -z "$num" ]; then
    echo "gui-wine-run: Xvfb did not start" >&2
    kill "$xvfb_pid" 2>/dev/null
    exit 1
  fi
  export DISPLAY=":$num"
  xcompmgr >/dev/null 2>&1 &
  comp_pid=$!
  trap stop_display EXIT
fi
"$here/../../scripts/wine-run.sh" "$exe" "$@"
rc=$?
exit $rc
