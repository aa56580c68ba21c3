#!/usr/bin/env bash
# Checks a built launcher: PE32 (or PE32+ with --64), GUI subsystem, no imported DLL outside
# Windows' own system DLLs (so the executable carries everything it needs inside itself), no
# symbol table, no path of the build machine, and a version resource naming the given version.
#   check-pe.sh [--64] --version X.Y.Z LAUNCHER.exe
set -euo pipefail
want=pei-i386
if [ "${1:-}" = --64 ]; then want=pei-x86-64; shift; fi
[ "${1:-}" = --version ] || { echo "usage: $0 [--64] --version X.Y.Z LAUNCHER.exe"; exit 2; }
version=$2
shift 2
exe=$1
dump=$(x86_64-w64-mingw32-objdump -p "$exe")
fmt=$(x86_64-w64-mingw32-objdump -f "$exe" | sed -n 's/.*file format //p')
[ "$fmt" = "$want" ] || { echo "FAIL: $exe is $fmt, not $want"; exit 1; }
grep -q 'Subsystem.*(Windows GUI)' <<<"$dump" || { echo "FAIL: $exe is not a GUI program"; exit 1; }
allowed='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comctl32|comdlg32|crypt32|ws2_32|bcrypt|msvcrt|shlwapi|uxtheme|winhttp|dwmapi|msimg32|version|winmm|uuid|iphlpapi|secur32|normaliz|wldap32|rpcrt4|imm32|ntdll|userenv|wininet|urlmon|api-ms-win-[a-z0-9-]+)\.dll$'
bad=0
while read -r dll; do
  if ! grep -qiE "$allowed" <<<"$dll"; then echo "FAIL: imports $dll"; bad=1; fi
done < <(sed -n 's/^\s*DLL Name: //p' <<<"$dump")
[ $bad = 0 ] || exit 1
if x86_64-w64-mingw32-objdump -f "$exe" | grep -q HAS_SYMS; then
  echo "FAIL: $exe carries a symbol table (not stripped)"
  exit 1
fi
# No folder of the machine that built it: on a player's PC a compiled-in Unix path is a place under
# C:\ that any local user may create, and a library may read its configuration from there.
leaked=$( (x86_64-w64-mingw32-strings -n 6 "$exe"; x86_64-w64-mingw32-strings -n 6 -e l "$exe") |
  grep -E '(^|[^A-Za-z0-9_.])/(var|usr|home|tmp|root|work|opt|srv|build)/' | head -n 3 || true)
if [ -n "$leaked" ]; then
  echo "FAIL: $exe holds paths of the build machine:"
  echo "$leaked"
  exit 1
fi
texts=$(x86_64-w64-mingw32-strings -e l "$exe")
for t in VS_VERSION_INFO FileVersion ProductName "$version"; do
  grep -qxF -- "$t" <<<"$texts" || { echo "FAIL: no \"$t\" in $exe's version resource"; exit 1; }
done
echo "ok: $exe ($fmt, GUI, stripped, no build paths, version $version, system DLLs only:" \
  "$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr '\n' ' '))"
