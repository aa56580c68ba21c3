#!/usr/bin/env bash
# Refreshes the default skin's font from Debian's package (public domain; see FONT-LICENSE.txt).
# The copy in this folder is what the build embeds; run this only to update it. The package is
# unpacked, not installed: the font tests need a machine on which the face is not installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pkg=fonts-goudybookletter
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
apt-get download "$pkg" >/dev/null 2>&1 || { apt-get update -qq && apt-get download "$pkg" >/dev/null; }
dpkg-deb -x "$pkg"_*.deb tree
cp tree/usr/share/fonts/opentype/sortsmill/GoudyBookletter1911.otf "$here/"
{
  echo "GoudyBookletter1911.otf: from Debian's package $(basename "$pkg"_*.deb .deb)."
  echo
  cat tree/usr/share/doc/$pkg/copyright
} > "$here/FONT-LICENSE.txt"
