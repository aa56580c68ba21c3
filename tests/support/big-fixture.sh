#!/usr/bin/env bash
# A published file larger than 4 GiB for the install tests, as its bzip2 copy, made once per size
# and kept in a cache outside the checkout (compressing takes about a minute; the copy is ~12 KB).
#
#   big-fixture.sh SIZE     prints "BZ2-PATH MD5 BZ2-SIZE" on its last line
#
# Every MiB of the content starts with its index as 15 digits and a newline, the rest is zeros:
# highly compressible, yet a block written at a wrong offset (a position kept in 32 bits) changes
# the digest. ORV_FIXTURE_CACHE overrides the cache folder (default /var/cache/orvandel-fixtures).
set -euo pipefail
size=${1:?usage: $0 SIZE}
cache=${ORV_FIXTURE_CACHE:-/var/cache/orvandel-fixtures}
# Bump when the content's recipe changes.
recipe=1
base=$cache/big-r$recipe-$size

content() {
  perl -e 'my ($size) = @ARGV; my $mib = 1 << 20; my $zeros = "\0" x ($mib - 16);
    for (my ($i, $at) = (0, 0); $at < $size; $i++, $at += $mib) {
      my $block = sprintf("%015d\n", $i) . $zeros;
      print $size - $at < $mib ? substr($block, 0, $size - $at) : $block;
    }' "$size"
}

if [ ! -f "$base.done" ] || [ ! -s "$base.bz2" ] || [ ! -s "$base.md5" ]; then
  mkdir -p "$cache"
  tmp=$(mktemp -d "$base.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  # One pass: the compressed copy and the digest from the same stream.
  mkfifo "$tmp/pipe"
  bzip2 -9 <"$tmp/pipe" >"$tmp/bz2" &
  content | tee "$tmp/pipe" | md5sum | cut -d' ' -f1 >"$tmp/md5"
  wait $!
  mv "$tmp/bz2" "$base.bz2" && mv "$tmp/md5" "$base.md5" && touch "$base.done"
fi
echo "$base.bz2 $(cat "$base.md5") $(stat -c %s "$base.bz2")"
