#!/usr/bin/env bash
# The tools on the real launcher executable: Quillory rewrites its settings and packtool its skin,
# and both read back what they wrote (under Wine).
#   launcher_tools_test.sh LAUNCHER.exe QUILLORY.exe PACKTOOL.exe SOURCE_DIR
set -euo pipefail
launcher=$1 quillory=$2 packtool=$3 src=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
exe=$work/Orvandel.exe
cp "$launcher" "$exe"
fail() { printf 'FAIL: %s\n' "$*"; exit 1; }
run() { "$src/scripts/wine-run.sh" "$@" 2>"$work/stderr" | tr -d '\r' || fail "$*: $(cat "$work/stderr")"; }

run "$quillory" "$exe" --base-url https://updates.example/live/ --game-exe 'client\run.exe' \
  --shortcut 'Play Here' --no-shortcut 0 >/dev/null
out=$(run "$quillory" "$exe" --read)
for line in 'baseUrl=https://updates.example/live/' 'gameExe=client\run.exe' \
  'shortcutName=Play Here' 'noShortcut=0'; do
  grep -qxF -- "$line" <<<"$out" || fail "expected \"$line\" in: $out"
done
run "$packtool" --placeholder --embed "$exe" >/dev/null
out=$(run "$packtool" --list-exe "$exe")
[ "$(grep -c ' 150x40$' <<<"$out")" = 12 ] && grep -qxF -- '-1 800x600' <<<"$out" ||
  fail "placeholder skin not in the launcher: $out"
echo "ok: the launcher was configured and re-skinned"
