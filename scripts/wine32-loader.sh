#!/usr/bin/env bash
# Prints the path of a Wine loader that runs 32-bit Windows programs here (made once, cached).
#
# Wine starts a 32-bit process as "<bindir>/wine-preloader <bindir>/wine program", with bindir the
# real folder of the running loader. A private bindir with copies of Wine's loaders and a
# wine-preloader that execs QEMU's user-mode emulator makes every 32-bit process of Wine run
# emulated, while 64-bit ones (services, explorer) stay native. Nothing is registered with
# binfmt_misc, so every other Wine on the machine is left as it is.
#
# ORV_WINE32_DIR overrides the cache folder (default /var/cache/orvandel-wine32).
set -euo pipefail
base=${ORV_WINE32_DIR:-/var/cache/orvandel-wine32}
qemu=$(command -v qemu-i386) || { echo "qemu-i386 is missing: run scripts/install-wine32.sh" >&2; exit 1; }
[ -x /usr/lib/wine/wine ] || { echo "wine32 is missing: run scripts/install-wine32.sh" >&2; exit 1; }

# Copies of the loaders go stale when Wine or QEMU change: the folder is named by their versions.
key=$(dpkg-query -W -f='${Version} ' wine64 wine32:i386 qemu-user 2>/dev/null; stat -L -c "%s %Y" "$qemu")
dir=$base/$(printf '%s' "$key" | sha1sum | cut -c1-12)
if [ ! -x "$dir/lib/wine/wine64" ]; then
  mkdir -p "$base"
  tmp=$(mktemp -d "$base/.new.XXXXXX") && chmod 755 "$tmp"
  mkdir -p "$tmp/lib/wine" "$tmp/lib/x86_64-linux-gnu" "$tmp/lib/i386-linux-gnu" "$tmp/share"
  cp /usr/lib/wine/wine /usr/lib/wine/wine64 /usr/lib/wine/wineserver "$tmp/lib/wine/"
  ln -s /usr/lib/wine/wineserver64 "$tmp/lib/wine/wineserver64"
  ln -s /usr/lib/x86_64-linux-gnu/wine "$tmp/lib/x86_64-linux-gnu/wine"
  ln -s /usr/lib/i386-linux-gnu/wine "$tmp/lib/i386-linux-gnu/wine"
  ln -s /usr/share/wine "$tmp/share/wine"
  printf '#!/bin/sh\nexec %s "$@"\n' "$qemu" >"$tmp/lib/wine/wine-preloader"
  chmod 755 "$tmp/lib/wine/wine-preloader"
  printf '%s\n' "$key" >"$tmp/KEY"
  # Made aside and moved in whole: parallel callers never see half a folder.
  mv -T "$tmp" "$dir" 2>/dev/null || rm -rf "$tmp"
fi
echo "$dir/lib/wine/wine64"
