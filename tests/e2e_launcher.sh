#!/usr/bin/env bash
# The launcher end to end: the real launcher (either build) under Wine on a private Xvfb with the
# xcompmgr compositor, against download.php and the published files under PHP's built-in server on
# 127.0.0.1.
#
#   e2e_launcher.sh --launcher Orvandel.exe --quillory Quillory.exe --probe orv-window-probe.exe
#                   --game game.exe --publish orv-publish[.exe] [--keep]
#
# 1. A first start on a game folder with one outdated file: the folder, data.dat, the status line
#    and a screenshot (skinned, per-pixel alpha, both bars full) are checked.
# 2. A label is dragged: both windows move together.
# 3. A file is damaged without changing its size or stamp, then Full check: every file is hashed
#    again, only that file is fetched, data.dat is left alone.
# 4. Start runs the game (it records its start) and the launcher ends with exit code 0.
# 5. A second start finds everything up to date; Close ends it at once with exit code 0.
#    Then at 120, 144 and 192 DPI (125, 150, 200 %): the window shows the pixels it shows at 96,
#    unstretched, with the same region, and the desktop and the skin meet where they do at 96.
# 6. Close while a download is stalled also ends the launcher at once with exit code 0.
# 7. The taskbar's Close (background) and Alt+F4 (foreground) while a download is stalled: both
#    windows leave the screen at once and the launcher ends with exit code 0, without a box.
# 8. (in the first round of 6) A second launcher started in the same folder while the first one
#    downloads ends with exit code 0 without asking the server anything; the first goes on.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
launcher="" quillory="" probe="" game="" publish="" keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --launcher) launcher=$2; shift 2 ;;
    --quillory) quillory=$2; shift 2 ;;
    --probe) probe=$2; shift 2 ;;
    --game) game=$2; shift 2 ;;
    --publish) publish=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "e2e: unknown argument $1" >&2; exit 2 ;;
  esac
done
for f in "$launcher" "$quillory" "$probe" "$game" "$publish"; do
  [ -f "$f" ] || { echo "e2e: missing program '$f'" >&2; exit 2; }
done
for p in Xvfb xcompmgr xdotool import convert php curl; do
  command -v $p >/dev/null || { echo "e2e: $p is not installed" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orv-e2e.XXXXXX")
# The build tree's prefix for display runs (shared with the window tests, one user at a time).
build=$(cd "$(dirname "$launcher")" && pwd)
while [ "$build" != / ] && [ ! -f "$build/CMakeCache.txt" ]; do build=$(dirname "$build"); done
[ "$build" = / ] && build=$work
export ORV_WINEPREFIX=${ORV_GUI_WINEPREFIX:-$build/wineprefix-gui}
export WINEPREFIX=$ORV_WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine() { "$src/scripts/wine-run.sh" "$@"; }

xvfb_pid="" comp_pid="" php_pid="" launcher_pid="" dpi_changed=0
# set_dpi DPI|default: the screen's scale, where Wine reads it when a program starts.
set_dpi() {
  local key='HKCC\Software\Fonts'
  if [ "$1" = default ]; then
    wine reg delete "$key" /v LogPixels /f >/dev/null 2>&1 || true
  else
    dpi_changed=1
    wine reg add "$key" /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1 ||
      fail "could not set the scale to $1 dpi"
  fi
}
cleanup() {
  local rc=$?
  set +e
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null
  [ -n "$php_pid" ] && { kill -- -"$php_pid" 2>/dev/null || kill "$php_pid" 2>/dev/null; }
  # The prefix is the window tests' too: it goes back to the system's default scale.
  [ $dpi_changed = 1 ] && set_dpi default
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -w 2>/dev/null || true
  [ -n "$comp_pid" ] && kill "$comp_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null || true
  if [ $rc -ne 0 ] || [ $keep = 1 ]; then
    echo "e2e: files kept in $work" >&2
  else
    rm -rf "$work"
  fi
  exit $rc
}
trap cleanup EXIT
fail() {
  echo "e2e FAIL: $*" >&2
  [ -f "$work/shot.png" ] || import -window root "$work/shot.png" 2>/dev/null || true
  for f in "$work"/*.log; do [ -f "$f" ] && { echo "--- $f"; tail -n 30 "$f"; } >&2; done
  exit 1
}
step() { echo "e2e: $*"; }

# --- display -------------------------------------------------------------------------------
fdfile=$work/display
Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$fdfile" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$fdfile" ] && break; sleep 0.1; done
[ -s "$fdfile" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$fdfile")"
xcompmgr >"$work/xcompmgr.log" 2>&1 &
comp_pid=$!

# --- the published game and the server -----------------------------------------------------
step "publishing a sample game folder"
pub_src=$work/published-game
mkdir -p "$pub_src/game" "$pub_src/data/maps" "$pub_src/data/sound"
cp "$game" "$pub_src/game/game.exe"
printf 'Orvandel readme, version 2\n' >"$pub_src/data/readme.txt"
head -c 300000 /dev/urandom >"$pub_src/data/maps/level1.dat"
head -c 70000 /dev/urandom >"$pub_src/data/sound/theme one.ogg"
head -c 10485760 /dev/urandom >"$pub_src/data/big.pak"  # above 9 MiB: fetched on its own
docroot=$work/docroot
mkdir -p "$docroot"
case $publish in
  *.exe) wine "$publish" "Z:${pub_src//\//\\}" "Z:${docroot//\//\\}" >"$work/publish.log" 2>&1 ;;
  *) "$publish" "$pub_src" "$docroot" >"$work/publish.log" 2>&1 ;;
esac || fail "orv-publish failed"
cp "$src/server/download.php" "$docroot/"
[ -f "$docroot/files.xml" ] || fail "no files.xml published"

port=$(php -r '$s = stream_socket_server("tcp://127.0.0.1:0");
  echo substr(strrchr(stream_socket_get_name($s, false), ":"), 1);')
ctl=$work/php-ctl
mkdir -p "$ctl"
# Workers, so that a reply held back on purpose does not hold up the next round's requests; a
# session of its own, so that cleanup stops the workers with their parent.
PHP_CLI_SERVER_WORKERS=4 ORV_TEST_CONTROL=$ctl setsid php -d output_buffering=0 \
  -d display_errors=stderr -S "127.0.0.1:$port" -t "$docroot" "$src/tests/support/router.php" \
  >"$work/php.log" 2>&1 &
php_pid=$!
ping() { [ "$(curl -s -m 2 "http://127.0.0.1:$port/__orv/ping" 2>/dev/null)" = pong ]; }
for _ in $(seq 100); do
  ping && break
  sleep 0.1
done
ping || fail "PHP server did not start"

# --- the client folder: the configured launcher and one outdated file --------------------------
step "configuring the launcher"
client=$work/client
mkdir -p "$client/data"
cp "$launcher" "$client/Orvandel.exe"
wine "$quillory" "Z:${client//\//\\}\\Orvandel.exe" --base-url "http://127.0.0.1:$port/" \
  --game-exe 'game\game.exe' --shortcut "" --no-shortcut 1 >"$work/quillory.log" 2>&1 ||
  fail "Quillory could not configure the launcher"
printf 'Orvandel readme, version 1\n' >"$client/data/readme.txt"

# The launcher runs in the background; its exit code lands in launcher.rc. It is started from its
# own folder, or (start_launcher FOLDER) by its full path from another folder, as a shortcut with
# an empty "Start in" or a command prompt does.
start_launcher() {
  local from=${1:-$client}
  rm -f "$work/launcher.rc"
  (cd "$from" && {
    "$src/scripts/wine-run.sh" "$client/Orvandel.exe" >>"$work/launcher.log" 2>&1
    echo $? >"$work/launcher.rc"
  }) &
  launcher_pid=$!
  wine "$probe" wait-windows 60000 >/dev/null || fail "the launcher's windows did not appear"
}
wait_exit() {  # wait_exit SECONDS: the launcher's exit code
  for _ in $(seq $(($1 * 10))); do [ -f "$work/launcher.rc" ] && break; sleep 0.1; done
  [ -f "$work/launcher.rc" ] || fail "the launcher did not end"
  launcher_pid=""
  cat "$work/launcher.rc"
}
label() { wine "$probe" labels | sed -n "s/^$1=//p" | tr -d '\r'; }
# Window rectangles: "background|foreground L T R B visible enabled".
rect() { wine "$probe" windows | tr -d '\r' | awk -v w="$1" '$1 == w { print $2, $3, $4, $5 }'; }
pixel() {  # pixel X Y: "r,g,b" of the screen
  import -window root "$work/px.png"
  convert "$work/px.png" -crop "1x1+$1+$2" -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info:
}
click() {  # click X Y (screen)
  xdotool mousemove "$1" "$2"
  sleep 0.3
  xdotool click 1
}

# --- 1. first start ------------------------------------------------------------------------
step "first start, from another folder: updating the game folder"
elsewhere=$work/elsewhere
mkdir -p "$elsewhere"
start_launcher "$elsewhere"
wine "$probe" wait-label lblStatus "Download complete" 180000 >"$work/status.log" ||
  fail "no 'Download complete' status: $(cat "$work/status.log")"
sleep 1  # the run's final state (bars full, buttons on) follows the status at once
[ -z "$(ls -A "$elsewhere")" ] ||
  fail "the launcher wrote into the folder it was started from: $(ls -A "$elsewhere" | head -5)"

for f in game/game.exe data/readme.txt data/maps/level1.dat "data/sound/theme one.ogg" data/big.pak; do
  cmp -s "$pub_src/$f" "$client/$f" || fail "$f differs from the published file"
done
[ -f "$client/game/data.dat" ] || fail "no data.dat beside the game executable"
# Stamps are the bits of positive 64-bit floating-point values in hexadecimal, so the greatest
# text is the newest stamp; data.dat holds the same 8 bytes little-endian.
newest=$(grep -o 'timestamp="[0-9A-Fa-f]\{16\}"' "$docroot/files.xml" | cut -d'"' -f2 |
  tr 'a-f' 'A-F' | sort | tail -n1)
stored=$(od -An -tx1 -v "$client/game/data.dat" | tr -d ' \n' | tr 'a-f' 'A-F')
[ ${#stored} = 16 ] || fail "data.dat is not 8 bytes"
stored_be=""
for i in 14 12 10 8 6 4 2 0; do stored_be+=${stored:$i:2}; done
[ -n "$newest" ] && [ "$stored_be" = "$newest" ] || fail "data.dat holds $stored_be, not $newest"
[ "$(label lblStatus)" = "Download complete, You may start the game" ] ||
  fail "status line reads '$(label lblStatus)'"

read -r bl bt br bb <<<"$(rect background)"
read -r fl ft fr fb <<<"$(rect foreground)"
[ "$bl $bt" = "$fl $ft" ] || fail "the windows do not coincide: $bl,$bt vs $fl,$ft"
[ $((br - bl)) = 800 ] && [ $((bb - bt)) = 600 ] || fail "background window is not 800x600"
import -window root "$work/shot.png"
px() { convert "$work/shot.png" -crop "1x1+$1+$2" -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info:; }
# Outside the rounded panel the desktop (as seen in the screen's corner, far from the window)
# shows through; inside, the dark skin.
root_rgb=$(px 2 2)
[ "$(px $((bl + 3)) $((bt + 3)))" = "$root_rgb" ] || fail "the window's corner is not transparent"
IFS=, read -r r g b <<<"$(px $((bl + 100)) $((bt + 300)))"
[ "$b" -gt "$r" ] && [ "$r" -lt 80 ] || fail "the panel is not the skin's colour ($r,$g,$b)"
# Both bars full to their right end: teal (file) and gold (total), not the dark trough.
IFS=, read -r r g b <<<"$(px $((fl + 166 + 485)) $((ft + 334 + 12)))"
[ "$g" -gt 110 ] && [ "$b" -gt 110 ] && [ "$r" -lt 110 ] || fail "file bar not full ($r,$g,$b)"
IFS=, read -r r g b <<<"$(px $((fl + 166 + 485)) $((ft + 359 + 12)))"
[ "$r" -gt 150 ] && [ "$g" -gt 90 ] && [ "$b" -lt 110 ] || fail "total bar not full ($r,$g,$b)"
step "window skinned, bars full, status '$(label lblStatus)'"

# --- 2. dragging a label moves both windows ---------------------------------------------------
step "dragging the status label"
xdotool mousemove $((fl + 300)) $((ft + 328))
sleep 0.3
xdotool mousedown 1
for i in 1 2 3 4 5 6; do
  xdotool mousemove $((fl + 300 + i * 10)) $((ft + 328 + i * 5))
  sleep 0.1
done
xdotool mouseup 1
sleep 0.5
read -r nbl nbt _ _ <<<"$(rect background)"
read -r nfl nft _ _ <<<"$(rect foreground)"
[ "$nfl $nft" = "$((fl + 60)) $((ft + 30))" ] || fail "foreground at $nfl,$nft after the drag"
[ "$nbl $nbt" = "$nfl $nft" ] || fail "background at $nbl,$nbt, foreground at $nfl,$nft"
fl=$nfl ft=$nft

# --- 3. full check ---------------------------------------------------------------------------
step "damaging a file and running the full check"
stamp_before=$(stat -c %y "$client/game/data.dat")
# Same size, same stamp: only a digest finds the change.
dd if=/dev/zero of="$client/data/maps/level1.dat" bs=1 seek=1000 count=100 conv=notrunc 2>/dev/null
# The repair comes as the file's copy or through the chunk store: its index, then the chunks the
# damaged file no longer holds.
level1_index=$(sed -n 's/.*path="data\\maps\\level1.dat".* chunks="\([0-9a-f]*\)".*/\1/p' \
  "$docroot/files.xml")
[ -n "$level1_index" ] || fail "files.xml names no chunk index for level1.dat"
repair="level1.dat|$level1_index"
: >"$ctl/requests.log"
click $((fl + 682 + 31)) $((ft + 323 + 30))
for _ in $(seq 600); do
  grep -qE "$repair" "$ctl/requests.log" 2>/dev/null && break
  sleep 0.2
done
grep -qE "$repair" "$ctl/requests.log" || fail "the full check did not fetch the damaged file"
wine "$probe" wait-label lblStatus "Download complete" 120000 >"$work/status.log" ||
  fail "no status after the full check: $(cat "$work/status.log")"
sleep 1
cmp -s "$pub_src/data/maps/level1.dat" "$client/data/maps/level1.dat" ||
  fail "the damaged file was not repaired"
if grep -vE "files.xml|$repair|chunkstore/[0-9a-f]{2}/|__orv" "$ctl/requests.log" | grep -q .; then
  fail "the full check fetched more than the damaged file: $(cat "$ctl/requests.log")"
fi
[ "$(stat -c %y "$client/game/data.dat")" = "$stamp_before" ] ||
  fail "data.dat was rewritten although no newer stamp was fetched"

# --- 4. start --------------------------------------------------------------------------------
step "starting the game"
click $((fl + 440)) $((ft + 426))
rc=$(wait_exit 60)
[ "$rc" = 0 ] || fail "the launcher ended with $rc after Start"
for _ in $(seq 100); do [ -f "$client/game/game-ran.txt" ] && break; sleep 0.1; done
[ -f "$client/game/game-ran.txt" ] || fail "the game did not run"
grep -q 'command line: "' "$client/game/game-ran.txt" || fail "the game's path was not quoted"
wine "$probe" wait-gone 10000 >/dev/null || fail "launcher windows left after Start"

# --- 5. second start, close --------------------------------------------------------------------
step "second start: everything up to date, then Close"
rm -f "$client/game/game-ran.txt"
start_launcher
wine "$probe" wait-label lblStatus "All files are up to date" 120000 >"$work/status.log" ||
  fail "no 'up to date' status: $(cat "$work/status.log")"
read -r fl ft _ _ <<<"$(rect foreground)"
click $((fl + 741)) $((ft + 101))
rc=$(wait_exit 30)
[ "$rc" = 0 ] || fail "Close ended the launcher with $rc"
[ ! -f "$client/game/game-ran.txt" ] || fail "Close started the game"

# --- 5b. the same window at 125, 150 and 200 % -------------------------------------------------
# The launcher declares itself per-monitor DPI aware, so the system neither stretches its picture
# (blurry) nor scales its region away from it. At every scale the window must show exactly what it
# shows at 100 %, and outside the foreground's region the screen must be the skin's picture as
# composed over the desktop: where the two windows meet, nothing of either shows that should not.
skin_over_desktop=$work/skin-over-desktop.png
convert -size 800x600 "xc:rgb($root_rgb)" "$src/resources/skin/-1.png" -composite \
  "$skin_over_desktop"
# blacken IMAGE RECTANGLES OUT: the image with the rectangles of the file (one "L T R B" a line)
# painted black.
blacken() {
  convert "$1" -fill black \
    -draw "$(awk '{ printf "rectangle %d,%d %d,%d\n", $1, $2, $3 - 1, $4 - 1 }' "$2")" "$3"
}
differing() {  # differing A B: how many pixels differ by more than rounding
  compare -metric AE -fuzz 2% "$1" "$2" null: 2>&1 || true
}
window_at_dpi() {
  local dpi=$1 seen awareness
  set_dpi "$dpi"
  start_launcher
  wine "$probe" wait-label lblStatus "All files are up to date" 120000 >"$work/status.log" ||
    fail "at $dpi dpi: no 'up to date' status: $(cat "$work/status.log")"
  # (Wine answers 96 for another process's window DPI: the screen's is what is checked.)
  read -r seen _ awareness <<<"$(wine "$probe" dpi | tr -d '\r')"
  [ "$seen" = "$dpi" ] || fail "the screen reports $seen dpi where $dpi was set"
  [ "$awareness" = per-monitor ] || fail "at $dpi dpi the launcher's window is $awareness aware"
  read -r bl bt br bb <<<"$(rect background)"
  read -r fl ft fr fb <<<"$(rect foreground)"
  [ "$bl $bt $br $bb" = "$fl $ft $fr $fb" ] || fail "at $dpi dpi the windows do not coincide"
  [ $((br - bl))x$((bb - bt)) = 800x600 ] || fail "at $dpi dpi the window is $((br - bl))x$((bb - bt))"
  wine "$probe" region | tr -d '\r' >"$work/region-$dpi.txt" || fail "at $dpi dpi: no region"
  xdotool mousemove 1 1  # no button under the pointer
  sleep 1
  import -window root "$work/screen.png"
  convert "$work/screen.png" -crop "800x600+$bl+$bt" +repage "$work/window-$dpi.png"
  blacken "$work/window-$dpi.png" "$work/region-$dpi.txt" "$work/outside.png"
  blacken "$skin_over_desktop" "$work/region-$dpi.txt" "$work/outside-expected.png"
  local seams
  seams=$(differing "$work/outside.png" "$work/outside-expected.png")
  [ "$seams" = 0 ] || fail "at $dpi dpi, $seams pixels outside the region are not the skin's"
  click $((fl + 741)) $((ft + 101))
  [ "$(wait_exit 30)" = 0 ] || fail "Close at $dpi dpi did not end the launcher with 0"
}
wine "$probe" animated | tr -d '\r' >"$work/animated.txt"
for dpi in 96 120 144 192; do
  window_at_dpi $dpi
  cmp -s "$work/region-96.txt" "$work/region-$dpi.txt" ||
    fail "the region at $dpi dpi differs from the one at 96"
  # (A button that plays frames is left out: it shows another frame at each moment.)
  blacken "$work/window-96.png" "$work/animated.txt" "$work/still-96.png"
  blacken "$work/window-$dpi.png" "$work/animated.txt" "$work/still-$dpi.png"
  changed=$(differing "$work/still-96.png" "$work/still-$dpi.png")
  [ "$changed" = 0 ] || fail "at $dpi dpi, $changed pixels of the window differ from 96 dpi"
  step "at $dpi dpi: $(wc -l <"$work/region-$dpi.txt") region rectangles, the same pixels as at 96"
done
set_dpi default

# --- 8. a second launcher in a folder that one is updating ------------------------------------
second_start_in_the_same_folder() {
  step "a second start in the same folder while the first one downloads"
  local asked
  asked=$(wc -l <"$ctl/requests.log")
  rm -f "$work/second.rc"
  (cd "$client" && {
    "$src/scripts/wine-run.sh" Orvandel.exe >>"$work/second.log" 2>&1
    echo $? >"$work/second.rc"
  }) &
  for _ in $(seq 600); do [ -f "$work/second.rc" ] && break; sleep 0.1; done
  [ -f "$work/second.rc" ] || fail "the second launcher did not end"
  [ "$(cat "$work/second.rc")" = 0 ] || fail "the second launcher ended with $(cat "$work/second.rc")"
  [ "$(wc -l <"$ctl/requests.log")" = "$asked" ] ||
    fail "the second launcher asked the server: $(tail -n +$((asked + 1)) "$ctl/requests.log")"
  [ -f "$work/launcher.rc" ] && fail "the first launcher ended"
  [ -n "$(rect foreground)" ] || fail "the first launcher's window is gone"
  step "the second launcher left the folder to the first one"
}

# --- 6, 7. closing while a download is going on -----------------------------------------------
# close_during_download HOW: the Close button, or the window's own close (taskbar, Alt+F4) sent
# to the background or the foreground window.
close_during_download() {
  step "closing ($1) while a download is going on"
  # Every round's first request for the large file is held back (a fresh count of the rule's
  # uses): the download is surely going on when the close comes, however fast the launcher is.
  # (Long enough for a second launcher to start and end meanwhile, under emulation too.)
  printf '/data/big.pak.bz2 delay 90000 times=1\n' >"$ctl/rules"
  rm -f "$ctl/rules.used"
  : >"$ctl/requests.log"
  rm -f "$client/data/big.pak" "$client/game/data.dat"
  start_launcher
  for _ in $(seq 600); do
    grep -q 'big.pak' "$ctl/requests.log" 2>/dev/null && break
    sleep 0.2
  done
  grep -q 'big.pak' "$ctl/requests.log" || fail "the launcher did not start downloading"
  [ "$1" = button ] && second_start_in_the_same_folder
  local closed_at shown
  closed_at=$(date +%s%N)
  if [ "$1" = button ]; then
    read -r fl ft _ _ <<<"$(rect foreground)"
    click $((fl + 741)) $((ft + 101))
    shown=""
  else
    wine "$probe" close "$1" 5000 >"$work/close.log" || fail "windows still shown: $(cat "$work/close.log")"
    shown="$(tr -d '\r' <"$work/close.log"), "
  fi
  rc=$(wait_exit 10)
  [ "$rc" = 0 ] || fail "closing ($1) during a download ended the launcher with $rc"
  step "${shown}ended after $((($(date +%s%N) - closed_at) / 1000000)) ms (Wine included)"
  if [ -f "$client/data/big.pak" ]; then
    cmp -s "$pub_src/data/big.pak" "$client/data/big.pak" &&
      fail "the large file was finished although its reply was held back"
    fail "a file was left half written"
  fi
}
for how in button background foreground; do close_during_download $how; done

if grep -q '^MSGBOX' "$work/launcher.log"; then
  fail "the launcher showed a box: $(grep '^MSGBOX' "$work/launcher.log")"
fi
step "all passed"
