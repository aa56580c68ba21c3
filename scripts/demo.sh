#!/usr/bin/env bash
# The main job, shown end to end:
#   1. builds the launcher (i686, the shipped one, and x86-64, which runs here under wine64) and
#      the operator tools the READMEs use afterwards (orv-publish, orv-update, Quillory, packtool);
#   2. publishes a sample game folder (build/demo/published-game) with orv-publish and serves it
#      with download.php from PHP's built-in server on 127.0.0.1;
#   3. configures a copy of the launcher with Quillory (build/demo/Orvandel/Orvandel.exe) and runs
#      it there: on your display when $DISPLAY is set (press Start or Close when it is done),
#      otherwise on a private virtual display, saving build/demo/screenshot.png.
# The launcher run (with the sample game and the window probe) is the x86-64 one under wine64;
# ORV_DEMO_ARCH=i686 runs the shipped i686 one under 32-bit Wine through qemu-i386 instead
# (slower: a few seconds more per start).
# It leaves an up-to-date game folder in build/demo/Orvandel; run it again to see a quick start
# that finds everything up to date, or delete build/demo to start over.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
# Build folders (the presets' own unless given).
native=${ORV_DEMO_NATIVE_BUILD:-build/native}
win64=${ORV_DEMO_WIN64_BUILD:-build/win64}
win32=${ORV_DEMO_WIN32_BUILD:-build/win32}
arch=${ORV_DEMO_ARCH:-x86_64}
case $arch in
  x86_64) run_build=$win64 prefix_name=wineprefix ;;
  # A prefix of its own: the first program in a prefix decides whether it gets a 32-bit part.
  i686) run_build=$win32 prefix_name=wineprefix-i686 ;;
  *) echo "ORV_DEMO_ARCH must be x86_64 or i686, not '$arch'" >&2; exit 2 ;;
esac

bash scripts/install-packages.sh
source scripts/deps-env.sh

echo "== building"
cmake --preset native -B "$native" >/dev/null
cmake --build "$native" -j "$jobs" --target packtool orv-settings-blob orv-publish orv-update
cmake --preset win64 -B "$win64" -DORV_HOST_TOOLS_DIR="$(realpath -m "$native/tools")" >/dev/null
cmake --preset win32 -B "$win32" -DORV_HOST_TOOLS_DIR="$(realpath -m "$native/tools")" >/dev/null
cmake --build "$win64" -j "$jobs" --target Orvandel Quillory packtool orv-window-probe orv_e2e_game
cmake --build "$win32" -j "$jobs" --target Orvandel Quillory orv-window-probe orv_e2e_game
echo "Built: $win32/window/Orvandel.exe (the shipped launcher, i686), $win64/window/Orvandel.exe," \
  "$win64/tools/Quillory.exe, $win64/tools/packtool.exe, $native/tools/orv-publish," \
  "$native/tools/orv-update; running the $arch launcher"

demo=$root/build/demo
source_dir=$demo/published-game
server_dir=$demo/server
client=$demo/Orvandel
mkdir -p "$demo" "$server_dir" "$client"
export ORV_WINEPREFIX=$demo/$prefix_name
export WINEDLLOVERRIDES="mscoree,mshtml="
wine() { "$root/scripts/wine-run.sh" "$@"; }
winpath() { local p=$1; echo "Z:${p//\//\\}"; }

echo "== publishing a sample game folder"
if [ ! -d "$source_dir" ]; then
  mkdir -p "$source_dir/game" "$source_dir/data/maps" "$source_dir/data/music"
  # The sample game records in game-ran.txt that the launcher started it.
  cp "$run_build/tests/e2e/orv_e2e_game.exe" "$source_dir/game/game.exe"
  printf 'Welcome to Orvandel.\r\n' >"$source_dir/data/readme.txt"
  for i in 1 2 3 4 5 6; do head -c $((100000 * i)) /dev/urandom >"$source_dir/data/maps/map$i.dat"; done
  head -c 2500000 /dev/urandom >"$source_dir/data/music/theme.ogg"
  head -c 12000000 /dev/urandom >"$source_dir/data/world.pak"  # large: fetched on its own
fi
"$native/tools/orv-publish" "$source_dir" "$server_dir"
cp server/download.php "$server_dir/"

port=$(php -r '$s = stream_socket_server("tcp://127.0.0.1:0");
  echo substr(strrchr(stream_socket_get_name($s, false), ":"), 1);')
php -S "127.0.0.1:$port" -t "$server_dir" >"$demo/server.log" 2>&1 &
php_pid=$!
xvfb_pid="" comp_pid=""
cleanup() {
  set +e
  kill "$php_pid" 2>/dev/null
  WINEPREFIX=$ORV_WINEPREFIX /usr/lib/wine/wineserver -w 2>/dev/null
  [ -n "$comp_pid" ] && kill "$comp_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT
for _ in $(seq 100); do curl -s -m 1 -o /dev/null "http://127.0.0.1:$port/files.xml" && break; sleep 0.1; done
echo "update server: http://127.0.0.1:$port/ (files.xml, download.php and the .bz2 copies)"

# Without a display of yours the launcher runs on a private virtual one (set up before Wine first
# starts: Wine's desktop stays on the display it started with).
private_display=0
if [ -z "${DISPLAY:-}" ]; then
  private_display=1
  fdfile=$(mktemp)
  Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$fdfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$fdfile" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$fdfile")"
  rm -f "$fdfile"
  xcompmgr >/dev/null 2>&1 &  # per-pixel alpha shows only with a compositor
  comp_pid=$!
fi

echo "== configuring the launcher"
cp "$run_build/window/Orvandel.exe" "$client/Orvandel.exe"
wine "$run_build/tools/Quillory.exe" "$(winpath "$client/Orvandel.exe")" \
  --base-url "http://127.0.0.1:$port/" --game-exe 'game\game.exe' --shortcut "" --no-shortcut 1

probe() { wine "$run_build/tests/e2e/orv-window-probe.exe" "$@" | tr -d '\r'; }
rm -f "$client/game/game-ran.txt"
if [ $private_display = 0 ]; then
  echo "== running the launcher on $DISPLAY: press Start (runs the sample game) or Close when done"
  (cd "$client" && ORV_HEADLESS_MSGBOX=0 "$root/scripts/wine-run.sh" Orvandel.exe) || true
else
  echo "== running the launcher on the virtual display $DISPLAY"
  (cd "$client" && "$root/scripts/wine-run.sh" Orvandel.exe >"$demo/launcher.log" 2>&1) &
  probe wait-windows 60000 >/dev/null
  probe wait-label lblStatus "You may start the game" 300000 || true
  sleep 1
  read -r left top _ _ <<<"$(probe windows | awk '$1 == "background" { print $2, $3 }')"
  import -window root -crop "800x600+$left+$top" +repage "$demo/screenshot.png"
  echo "screenshot: $demo/screenshot.png"
  xdotool mousemove $((left + 741)) $((top + 101)) click 1  # Close
  probe wait-gone 30000 >/dev/null || true
fi

echo "== the game folder: $client"
(cd "$client" && find . -path ./wineprefix -prune -o -type f -print | sort)
if [ -f "$client/game/data.dat" ]; then
  echo "data.dat (newest stamp fetched): $(od -An -tx1 "$client/game/data.dat" | tr -s ' ')"
fi
bad=0
while IFS= read -r -d '' f; do
  rel=${f#"$source_dir"/}
  cmp -s "$f" "$client/$rel" || { echo "not up to date: $rel"; bad=1; }
done < <(find "$source_dir" -type f -print0)
[ $bad = 0 ] && echo "every published file is in place and identical"
[ -f "$client/game/game-ran.txt" ] && echo "the sample game was started: $(head -n1 "$client/game/game-ran.txt")"
exit $bad
