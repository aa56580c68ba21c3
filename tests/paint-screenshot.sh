#!/usr/bin/env bash
# Paints the skinned controls (progress bar, image button, a background image) on a real window of
# a Windows build's controls test under Wine, on a virtual X screen with a compositing manager,
# takes a screenshot of the screen and compares the window's pixels with the frame the controls
# composed off screen. Every pixel must match.
#
# Usage: tests/paint-screenshot.sh [Windows build folder]   (default: build/win64)
# Needs: Xvfb, xcompmgr, ImageMagick (import, compare), Wine (scripts/wine-run.sh). Exit status 0
# when the pictures match.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/win64}" && pwd)
exe=$build/controls/controls_tests.exe
[ -f "$exe" ] || { echo "paint-screenshot: $exe not built" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A display number nobody uses.
n=90
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
[ -e "/tmp/.X11-unix/X$n" ] || { echo "paint-screenshot: Xvfb :$n did not start" >&2; exit 2; }
export DISPLAY=":$n"
xcompmgr >"$work/xcompmgr.log" 2>&1 &
pids+=($!)

# Its own Wine prefix: a prefix first used without a display keeps no X driver.
export ORV_WINEPREFIX=${ORV_WINEPREFIX:-$build/wineprefix-x11}
export ORV_SCREENSHOT_DIR="Z:$work"
"$root/scripts/wine-run.sh" "$exe" --gtest_filter='WindowPaint.*' >"$work/test.log" 2>&1 &
test_pid=$!
pids+=("$test_pid")

for _ in $(seq 1200); do
  [ -f "$work/ready" ] && break
  kill -0 "$test_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -f "$work/ready" ]; then
  cat "$work/test.log" >&2
  echo "paint-screenshot: the test window never became ready" >&2
  exit 1
fi
read -r left top width height <"$work/ready"
# The compositor shows the last paint a moment later, longer on a busy machine: shots are taken
# until one matches the frame or 20 seconds have passed.
diff=""
for _ in $(seq 40); do
  sleep 0.5
  import -display "$DISPLAY" -window root -crop "${width}x${height}+${left}+${top}" +repage \
    "$work/shot.png"
  # compare prints the number of differing pixels on stderr and exits 1 when there are any.
  diff=$(compare -metric AE "$work/expected.png" "$work/shot.png" "$work/diff.png" 2>&1 || true)
  [ "$diff" = "0" ] && break
done
touch "$work/shot"

status=0
wait "$test_pid" || status=$?
cat "$work/test.log"
[ "$status" -eq 0 ] || { echo "paint-screenshot: the test failed ($status)" >&2; exit 1; }

echo "paint-screenshot: $diff pixels differ between the screen and the off-screen frame"
if [ "$diff" != "0" ]; then
  keep=${ORV_SCREENSHOT_KEEP:-$build/paint-screenshot}
  mkdir -p "$keep"
  cp "$work"/expected.png "$work"/shot.png "$work"/diff.png "$keep"/ 2>/dev/null || true
  echo "paint-screenshot: pictures kept in $keep" >&2
  exit 1
fi
