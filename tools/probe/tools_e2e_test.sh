#!/usr/bin/env bash
# A launcher stand-in without resources, configured by Quillory and re-skinned by packtool, reads
# those values under Wine the way the launcher does.
#   tools_e2e_test.sh PROBE.exe QUILLORY.exe PACKTOOL.exe SOURCE_DIR
set -euo pipefail
probe=$1 quillory=$2 packtool=$3 src=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
exe=$work/launcher.exe
cp "$probe" "$exe"

fail() { printf 'FAIL: %s\n' "$*"; exit 1; }
# Runs a Windows program; its stdout (without CRs) in $out, stdout and stderr in $all, exit code in $rc.
run() {
  set +e
  "$src/scripts/wine-run.sh" "$@" >"$work/stdout" 2>"$work/stderr"
  rc=$?
  set -e
  out=$(tr -d '\r' <"$work/stdout")
  all=$(cat "$work/stdout" "$work/stderr" | tr -d '\r')
}
has() { grep -qxF -- "$1" <<<"$out" || fail "expected the line \"$1\" in:"$'\n'"$out"; }

# Unconfigured: the settings box, then exit code 1.
run "$exe"
[ "$rc" = 1 ] || fail "unconfigured launcher: exit code $rc"
grep -qF 'MSGBOX Error|No settings. Please use Quillory.exe' <<<"$all" || fail "no settings box: $all"

# A base address without the final "/" is refused, and nothing is written.
run "$quillory" "$exe" --base-url http://127.0.0.1:8080/files
[ "$rc" = 1 ] || fail "Quillory accepted a base address without /"
grep -qF 'must end with "/"' <<<"$all" || fail "no reason given: $all"
run "$quillory" "$exe" --read
[ "$rc" = 1 ] || fail "settings were written after the refusal"

key=0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef
run "$quillory" "$exe" --base-url http://127.0.0.1:8080/files/ --game-exe 'game\game.exe' \
  --shortcut '' --no-shortcut 1 --spare-flag ' 0' --public-key "$key"
[ "$rc" = 0 ] || fail "Quillory: $all"
run "$quillory" "$exe" --read
has 'baseUrl=http://127.0.0.1:8080/files/'
has 'gameExe=game\game.exe'
has 'shortcutName='
has 'noShortcut=1'
has 'spareFlag= 0'
has "publicKey=$key"

# Configured but without an image pack: the launcher ends with exit code 1.
run "$exe"
[ "$rc" = 1 ] || fail "launcher without a pack: exit code $rc"

# Skin and font from the tool; data.dat beside the game executable.
run "$packtool" --folder "$src/resources/skin" --embed "$exe" \
  --font "$src/resources/GoudyBookletter1911.otf" --font-name GoudyBookletter
[ "$rc" = 0 ] || fail "packtool: $all"
mkdir -p "$work/game"
printf '\000\000\000\000\000\000\360\077' >"$work/game/data.dat"  # 1.0
run "$exe" --font goudybookletter
[ "$rc" = 0 ] || fail "configured launcher: exit code $rc: $all"
has 'baseUrl=http://127.0.0.1:8080/files/'
has 'gameExe=game\game.exe'
has 'noShortcut=1'
has 'spareFlag=1'
has "publicKey=$key"
has 'storedTimestamp=3ff0000000000000'
has 'font goudybookletter registered'
for f in "$src"/resources/skin/*.png; do
  id=$(basename "$f" .png)
  grep -q "^image $id [0-9]*x[0-9]*$" <<<"$out" || fail "picture $id missing:"$'\n'"$out"
done
has 'image -1 800x600'

# Changing one value keeps the others; a new skin replaces the old one.
run "$quillory" "$exe" --base-url https://updates.example/
[ "$rc" = 0 ] || fail "Quillory: $all"
run "$packtool" --placeholder --embed "$exe"
[ "$rc" = 0 ] || fail "packtool: $all"
run "$exe"
has 'baseUrl=https://updates.example/'
has 'gameExe=game\game.exe'
has "publicKey=$key"
has 'image 50 150x40'
[ "$(grep -c '^image ' <<<"$out")" = 13 ] || fail "placeholder pack: $out"

# Font texts can only be rewritten in a launcher that has them.
run "$packtool" --placeholder --embed "$exe" --font "$src/resources/GoudyBookletter1911.otf" \
  --font-name F --font-face Face
[ "$rc" = 1 ] && grep -qF 'has no font texts' <<<"$all" || fail "font texts without a string table: $all"

# A font name that names no resource ends the start after the FindResource box.
run "$exe" --font NoSuchFont
[ "$rc" = 1 ] || fail "missing font: exit code $rc"
grep -qF 'MSGBOX FindResource|Failure' <<<"$all" || fail "no FindResource box: $all"
echo "ok: Quillory and packtool configured and re-skinned a launcher"
