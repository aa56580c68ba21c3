#!/usr/bin/env bash
# The build's own resources: the settings from the cache variables, the skin's pack, the font and
# the texts of both languages, read by a launcher stand-in under Wine.
# Then an operator's own font replaces the default one, with the texts that name it.
#   embedded_resources_test.sh PROBE-EMBEDDED.exe PACKTOOL.exe SOURCE_DIR   (ORV_EXPECT_* from CMake)
set -euo pipefail
probe=$1 packtool=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { printf 'FAIL: %s\n' "$*"; exit 1; }
set +e
"$src/scripts/wine-run.sh" "$probe" --font GoudyBookletter --strings >"$work/stdout" 2>"$work/stderr"
rc=$?
set -e
out=$(tr -d '\r' <"$work/stdout")
has() { grep -qxF -- "$1" <<<"$out" || fail "expected the line \"$1\" in:"$'\n'"$out"; }

if [ "${ORV_EXPECT_EMBED_SETTINGS:-ON}" = OFF ]; then
  [ "$rc" = 1 ] || fail "no settings embedded, yet exit code $rc"
  echo "ok: no settings embedded"
  exit 0
fi
[ "$rc" = 0 ] || fail "exit code $rc: $(cat "$work/stderr")"
has "baseUrl=$ORV_EXPECT_BASE_URL"
has "gameExe=$ORV_EXPECT_GAME_EXE"
has "shortcutName=$ORV_EXPECT_SHORTCUT_NAME"
has "publicKey=$ORV_EXPECT_PUBLIC_KEY"
has 'font GoudyBookletter registered'
has 'image -1 800x600'
for id in 50 51 52 53 54 55 150 151 152 153 154 155; do
  grep -q "^image $id [0-9]*x[0-9]*$" <<<"$out" || fail "picture $id missing"
done
has 'text 0=GoudyBookletter|Goudy Bookletter 1911'
has 'text 1=Checking files, please wait...'
has 'text 2=Checking '
has 'text 11=FILE IN USE!\n\nYour game is running or file is being used by a different application. Please close the game first and try again!'
has 'text 12=Path is case-sensitive - try to correct it.'
has 'text 100=GoudyBookletter|Goudy Bookletter 1911'
has 'text 103=Não foi possível atualizar os arquivos'
has 'text 106=Você já pode iniciar o jogo!'
has 'text 108=Baixando a lista de atualizações...'
has 'text 112=Path is case-sensitive - try to correct it.'
[ "$(grep -c '^text ' <<<"$out")" = 26 ] || fail "texts: $out"
! grep -q '<missing>' <<<"$out" || fail "a text is missing: $out"

# Another font under another name: both languages' font texts follow, the other texts stay.
exe=$work/launcher.exe
cp "$probe" "$exe"
"$src/scripts/wine-run.sh" "$packtool" --folder "$src/resources/skin" --embed "$exe" \
  --font "$src/resources/GoudyBookletter1911.otf" --font-name OperatorFont \
  --font-face 'Goudy Bookletter 1911' >"$work/stdout" 2>"$work/stderr" || fail "packtool: $(cat "$work/stderr")"
"$src/scripts/wine-run.sh" "$exe" --font operatorfont --strings >"$work/stdout" 2>"$work/stderr" ||
  fail "re-fonted launcher: $(cat "$work/stderr")"
out=$(tr -d '\r' <"$work/stdout")
has 'font operatorfont registered'
has 'text 0=OperatorFont|Goudy Bookletter 1911'
has 'text 100=OperatorFont|Goudy Bookletter 1911'
has 'text 1=Checking files, please wait...'
has 'text 12=Path is case-sensitive - try to correct it.'
has 'text 101=Verificando os arquivos...'
has 'text 103=Não foi possível atualizar os arquivos'
[ "$(grep -c '^text ' <<<"$out")" = 26 ] || fail "texts: $out"
echo "ok: the build's resources are in place, and an operator's font replaces them"
