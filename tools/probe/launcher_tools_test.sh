#!/usr/bin/env bash
# The tools on the real launcher executable: Quillory rewrites its settings and version fields and
# packtool its skin, and both read back what they wrote (under Wine).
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
# The operator's version fields, as the system's own reader finds them; the file version (the
# launcher program's) stays.
before=$(run "$quillory" "$exe" --read | grep -E '^(FileVersion|fileVersionNumber)=')
run "$quillory" "$exe" --product-name 'Orvéndel Online' --company 'Realm Games' \
  --product-version 2.1.0 >/dev/null
out=$(run "$quillory" "$exe" --read)
for line in 'ProductName=Orvéndel Online' 'CompanyName=Realm Games' 'ProductVersion=2.1.0' \
  'productVersionNumber=2.1.0.0' $before 'baseUrl=https://updates.example/live/'; do
  grep -qxF -- "$line" <<<"$out" || fail "expected \"$line\" in: $out"
done
"$src/scripts/wine-run.sh" "$quillory" "$exe" --product-version 2.1 >/dev/null 2>&1 &&
  fail "Quillory took the product version 2.1"
grep -qxF 'ProductVersion=2.1.0' <<<"$(run "$quillory" "$exe" --read)" ||
  fail "a refused version changed the launcher"

run "$packtool" --placeholder --embed "$exe" >/dev/null
out=$(run "$packtool" --list-exe "$exe")
[ "$(grep -c ' 150x40$' <<<"$out")" = 12 ] && grep -qxF -- '-1 800x600' <<<"$out" ||
  fail "placeholder skin not in the launcher: $out"

# Signing comes last: the signed launcher verifies, and a tool that changes it afterwards says that
# its signature is gone (and it is).
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/sign.key" -out "$work/sign.crt" -days 2 \
  -subj "/CN=Orvandel test publisher" -addext extendedKeyUsage=codeSigning 2>/dev/null
osslsigncode sign -certs "$work/sign.crt" -key "$work/sign.key" -n Orvandel -h sha256 \
  -in "$exe" -out "$work/signed.exe" >/dev/null || fail "osslsigncode could not sign the launcher"
verifies() { osslsigncode verify -CAfile "$work/sign.crt" -in "$1" >/dev/null 2>&1; }
verifies "$work/signed.exe" || fail "the signed launcher does not verify"
cp "$work/signed.exe" "$exe"
out=$(run "$quillory" "$exe" --read)
grep -qxF 'shortcutName=Play Here' <<<"$out" || fail "the signed launcher's settings: $out"
run "$quillory" "$exe" --shortcut 'Signed' >/dev/null
grep -qF "was signed; the change removed its signature" "$work/stderr" ||
  fail "Quillory did not say that the signature is gone: $(cat "$work/stderr")"
verifies "$exe" && fail "the launcher changed after signing still verifies"
grep -qxF 'shortcutName=Signed' <<<"$(run "$quillory" "$exe" --read)" || fail "the change is not there"
echo "ok: the launcher was configured, re-skinned and signed"
