#!/usr/bin/env bash
# Installs what builds and tests need on a fresh Debian 12 machine (root). Quick when all is there.
set -euo pipefail
pkgs=(
  cmake ninja-build g++ pkg-config dpkg-dev file bzip2 ca-certificates openssl
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64 mingw-w64-tools libz-mingw-w64-dev
  libcurl4-openssl-dev libssl-dev libbz2-dev libzstd-dev libpugixml-dev libpng-dev zlib1g-dev libgtest-dev libgmock-dev
  googletest libbenchmark-dev
  clang libclang-rt-14-dev clang-tidy clang-format
  wine64 xvfb xcompmgr imagemagick xdotool osslsigncode
  php-cli php-bz2 curl tinyproxy
  nginx-light php-fpm
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The i686 build's tests run under 32-bit Wine through QEMU: a foreign architecture and backports.
bash "$(dirname "$0")/install-wine32.sh"
