#!/usr/bin/env bash
# Rebuilds the seed corpora in fuzz/corpus/ with the project's own tools: orv-publish publishes a
# small game folder (files.xml, its signature, the ".bz2" copies), server/download.php answers a
# batch request for them under PHP's built-in server, packtool packs a few skin pictures and
# orv-settings-blob writes settings records. Run it after a format changes, then commit the result;
# the fuzz stage itself only reads the corpora. Needs the fuzz build's tools (it builds them).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j "${ORV_FUZZ_JOBS:-2}" --target orv-publish packtool orv-settings-blob \
  fuzz_seed_game
tools=$root/build/fuzz/tools
work=$(mktemp -d)
php_pid=""
cleanup() {
  [ -n "$php_pid" ] && kill "$php_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
corpus=$root/fuzz/corpus
rm -rf "$corpus"
mkdir -p "$corpus"/{list_reader,list_signature,chunk_index,chunk_sink,sink_get,sink_batch,settings_record,image_pack,png_image,progress_bar,image_button}

# --- the published game folder ---
"$root/build/fuzz/fuzz/fuzz_seed_game" "$work/game"
printf 'MZ launcher stand-in\n' >"$work/game/Orvandel.exe"
printf 'critical readme.txt\nonce empty.cfg\n' >"$work/rules.txt"
# A throwaway key kept with the corpus, so the seeds' public key (in list_signature.cpp) stays.
keyFile=$root/fuzz/seed-key.pem
[ -f "$keyFile" ] || "$tools/orv-publish" --make-key "$keyFile" >/dev/null
key=$(openssl pkey -in "$keyFile" -pubout -outform DER | tail -c 32 | xxd -p -c 64)
"$tools/orv-publish" "$work/game" "$work/out" --self Orvandel.exe --rules "$work/rules.txt" \
  --sign-key "$keyFile" >/dev/null
cp "$work/out/files.xml" "$corpus/list_reader/published.xml"
"$tools/orv-publish" "$work/game" "$work/plain" >/dev/null
cp "$work/plain/files.xml" "$corpus/list_reader/published-no-self.xml"
# The chunk indexes of the published files, from the store beside the list.
for idx in "$work/out/chunkstore/index/"*.idx; do cp "$idx" "$corpus/chunk_index/"; done
# A few stored chunks, each after the three bytes of its size (little-endian) the target reads
# first (zstd's own tool decodes them to learn it).
for zst in $(ls "$work/out/chunkstore/"??/*.zst | head -n 4); do
  n=$(zstd -dc "$zst" | wc -c)
  { printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $((n >> 8 & 255)))\\x$(printf %02x $((n >> 16)))"
    cat "$zst"; } >"$corpus/chunk_sink/$(basename "$zst" .zst)"
done
# The same list as UTF-16 with its byte-order mark, and in CR LF lines without a mark.
iconv -f UTF-8 -t UTF-16 "$work/out/files.xml" >"$corpus/list_reader/published-utf16.xml"
tail -c +4 "$work/out/files.xml" | sed 's/$/\r/' >"$corpus/list_reader/published-crlf.xml"
# The edition on the root: a sequence and an expiry.
sed 's/^<files>$/<files sequence="1797480000000" expires="2027-01-16T03:00:00Z">/' \
  "$work/out/files.xml" >"$corpus/list_reader/published-edition.xml"

# Signature seeds: flags byte (0: the seed key), signature length, signature, then the list.
echo "seed public key: $key (fuzz/list_signature.cpp holds it)"
{ printf '\0\100'; cat "$work/out/files.xml.sig" "$work/out/files.xml"; } >"$corpus/list_signature/signed"
{ printf '\1%s\100' "$key"; cat "$work/out/files.xml.sig" "$work/out/files.xml"; } \
  >"$corpus/list_signature/signed-own-key"

# --- sink replies: options byte, chunk byte, header lines, body ---
copy() { cat "$work/out/$1.bz2"; }
{ printf '\0\7HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n'; copy readme.txt; } \
  >"$corpus/sink_get/whole"
{ printf '\1\12HTTP/1.1 200 OK\r\n\r\n'; copy readme.txt; } >"$corpus/sink_get/large-kept"
# Kept bytes: the chunk byte (100) also says how many body bytes an earlier run kept.
size=$(stat -c %s "$work/out/readme.txt.bz2")
{ printf '\3\144HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-%d/%d\r\n\r\n' \
  $((size - 1)) "$size"; copy readme.txt; } >"$corpus/sink_get/resumed"
{ printf '\0\0HTTP/1.1 404 Not Found\r\n\r\n<html>Not Found</html>'; } >"$corpus/sink_get/not-found"

cp "$root/server/download.php" "$work/out/"
port=$((20000 + RANDOM % 20000))
php -S 127.0.0.1:$port -t "$work/out" >"$work/php.log" 2>&1 &
php_pid=$!
batch() {  # batch NAME...: download.php's reply to those names
  (IFS='*' && printf '%s' "$*") | bzip2 -9 >"$work/names.bz2"
  for _ in $(seq 50); do
    curl -sf --data-urlencode "files@$work/names.bz2" "http://127.0.0.1:$port/download.php" \
      && return
    sleep 0.1
  done
  return 1
}
names=('data\maps\town.map.bz2' 'empty.cfg.bz2' 'readme.txt.bz2')
{ printf '\0\10HTTP/1.1 200 OK\r\n\r\n'; batch "${names[@]}"; } >"$corpus/sink_batch/reply"
{ printf '\4\3'; batch "${names[@]}"; } >"$corpus/sink_batch/no-headers"
{ printf '\0\13HTTP/1.1 200 OK\r\n\r\n'; batch "${names[0]}" 'Empty.cfg.bz2' "${names[2]}"; } \
  >"$corpus/sink_batch/missing"
kill "$php_pid"
php_pid=""

# --- settings records ---
blob() { "$tools/orv-settings-blob" --out "$corpus/settings_record/$1" "${@:2}"; }
blob plain --base-url http://127.0.0.1:8080/ --game-exe game.exe --shortcut Orvandel \
  --no-shortcut 1 --spare "" --spare-flag 0
blob keyed --base-url https://updates.example/game/ --game-exe 'bin\game.exe' --shortcut 'Mój świat' \
  --no-shortcut 0 --spare x --spare-flag 1 --public-key "$key"

# --- image pack: three skin pictures; odd first byte: the resource, even: its plain body ---
mkdir -p "$work/skin"
cp resources/skin/layout/engBtn.png "$work/skin/50.png"
cp resources/skin/layout/MinBtn.png "$work/skin/51.png"
cp resources/skin/layout/file_progress_peak.png "$work/skin/150.png"
"$tools/packtool" --folder "$work/skin" --out "$work/skin.pack" >/dev/null
{ printf '\1'; cat "$work/skin.pack"; } >"$corpus/image_pack/pack"
python3 - "$work/skin.pack" "$corpus/image_pack/body" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
body, key = data[:-20], data[-20:]
open(sys.argv[2], "wb").write(b"\0" + bytes(b ^ key[i % 20] for i, b in enumerate(body)))
EOF

# --- PNG pictures: the skin's small ones, and the same in the other layouts the reader takes ---
for f in engBtn MinBtn file_progress_peak file_progress_background CloseBtn; do
  cp "resources/skin/layout/$f.png" "$corpus/png_image/$f.png"
done
src=resources/skin/layout/MinBtn.png
convert "$src" -colorspace Gray PNG8:"$corpus/png_image/grey-palette.png"
convert "$src" -colorspace Gray -define png:color-type=0 -define png:bit-depth=16 \
  "$corpus/png_image/grey16.png"
convert "$src" -colorspace Gray -depth 2 -define png:color-type=0 -define png:bit-depth=2 \
  "$corpus/png_image/grey2.png"
convert "$src" -colorspace Gray -alpha set -define png:color-type=4 "$corpus/png_image/grey-alpha.png"
convert "$src" -interlace PNG PNG32:"$corpus/png_image/interlaced-rgba.png"
convert "$src" -transparent black -define png:color-type=2 "$corpus/png_image/rgb-key.png"
convert "$src" -define png:color-type=6 -define png:bit-depth=16 "$corpus/png_image/rgba16.png"
convert "$src" -colors 4 PNG8:"$corpus/png_image/palette4.png"

# --- the controls' drawing: structured inputs, a few fixed pseudo-random ones ---
python3 - "$corpus" <<'EOF'
import random, sys
for target in ("progress_bar", "image_button"):
    rng = random.Random(target)
    for n, size in enumerate((64, 400, 1500, 4000)):
        data = bytes(rng.randrange(256) for _ in range(size))
        open(f"{sys.argv[1]}/{target}/seed{n}", "wb").write(data)
EOF
du -sh "$corpus"/*
