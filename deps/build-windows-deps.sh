#!/usr/bin/env bash
# Cross-builds the launcher's third-party libraries for Windows from Debian's own source packages,
# static, into a cache outside the checkout. Reruns with the same versions reuse the cache.
#
#   deps/build-windows-deps.sh x86_64|i686     prints the prefix on its last line
#
# ORV_DEPS_CACHE overrides the cache folder (default /var/cache/orvandel-deps).
set -euo pipefail

arch=${1:?usage: $0 x86_64|i686}
case "$arch" in
  x86_64) host=x86_64-w64-mingw32; ossl_target=mingw64 ;;
  # OpenSSL's 32-bit assembly emits relocations the MinGW assembler cannot represent.
  i686) host=i686-w64-mingw32; ossl_target="mingw no-asm" ;;
  *) echo "unknown target $arch" >&2; exit 2 ;;
esac

# Bump when a recipe below changes in a way that needs a rebuild.
recipe=4
cache=${ORV_DEPS_CACHE:-/var/cache/orvandel-deps}
jobs=$(nproc)
packages=(openssl curl bzip2 libzstd pugixml libpng1.6 googletest)

ensure_deb_src() {
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      > /etc/apt/sources.list.d/orvandel-deb-src.sources
    apt-get update -qq
  fi
  if [ -z "$(apt-cache showsrc openssl 2>/dev/null | head -n 1)" ]; then apt-get update -qq; fi
}

# Debian's sources, fetched once per version into the cache. A mirror may lack the newest upload of
# a version, so versions are tried from the newest down.
declare -A srcdir
fetch_src() {
  local pkg=$1 ver dir
  for ver in $(apt-cache showsrc "$pkg" | sed -n 's/^Version: //p' | sort -rV -u); do
    dir="$cache/src/$pkg-$ver"
    if [ ! -f "$dir/.done" ]; then
      rm -rf "$dir" && mkdir -p "$dir"
      (cd "$dir" && apt-get source -qq --download-only "$pkg=$ver" >/dev/null 2>&1 &&
        dpkg-source -x *.dsc tree >/dev/null 2>&1 && touch .done) || { rm -rf "$dir"; continue; }
    fi
    srcdir[$pkg]="$dir/tree"
    return 0
  done
  echo "no source of $pkg could be fetched" >&2
  return 1
}

ensure_deb_src
mkdir -p "$cache/src"
for p in "${packages[@]}"; do fetch_src "$p"; done
key="$arch-r$recipe-$(${host}-gcc-posix -dumpversion)"
for p in "${packages[@]}"; do key="$key-$(basename "$(dirname "${srcdir[$p]}")")"; done
prefix="$cache/$(printf '%s' "$key" | sha1sum | cut -c1-16)-$arch"
mkdir -p "$prefix" "$cache/src"
printf '%s\n' "$key" > "$prefix/KEY"

# A fresh copy of the tree for one build, so a failed build never poisons the cached sources.
work_copy() {
  local src=$1 name=$2
  local w="$cache/build/$arch-$name"
  rm -rf "$w" && mkdir -p "$(dirname "$w")" && cp -a "$src" "$w"
  echo "$w"
}

toolchain="$prefix/toolchain.cmake"
cat > "$toolchain" <<TC
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR $arch)
set(CMAKE_C_COMPILER ${host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${host}-g++-posix)
set(CMAKE_RC_COMPILER ${host}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${host} $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TC

step() { # name, function
  local name=$1
  if [ -f "$prefix/.built-$name" ]; then return; fi
  echo "[deps $arch] building $name" >&2
  local t0=$SECONDS
  "build_$name" > "$cache/build-$arch-$name.log" 2>&1 || { echo "[deps $arch] $name failed; log: $cache/build-$arch-$name.log" >&2; tail -n 40 "$cache/build-$arch-$name.log" >&2; exit 1; }
  echo "[deps $arch] $name done in $((SECONDS - t0)) s" >&2
  touch "$prefix/.built-$name"
}

build_bzip2() {
  local w; w=$(work_copy "${srcdir[bzip2]}" bzip2)
  cd "$w"
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    ${host}-gcc-posix -O2 -D_FILE_OFFSET_BITS=64 -c $f.c -o $f.o
  done
  ${host}-ar rcs libbz2.a ./*.o
  install -D -m644 libbz2.a "$prefix/lib/libbz2.a"
  install -D -m644 bzlib.h "$prefix/include/bzlib.h"
}

# The library alone (no programs, no threads: callers bring their own), in C without the x86-64
# assembly, which MinGW's assembler does not take.
build_zstd() {
  local w; w=$(work_copy "${srcdir[libzstd]}" zstd)
  cd "$w/lib"
  printf '%s\n' common/*.c compress/*.c decompress/*.c |
    xargs -P "$jobs" -I{} sh -c '${0}-gcc-posix -O2 -DZSTD_DISABLE_ASM -c "$1" -o "$(echo "$1" | tr / _).o"' "$host" {}
  ${host}-ar rcs libzstd.a ./*.o
  install -D -m644 libzstd.a "$prefix/lib/libzstd.a"
  for h in zstd.h zstd_errors.h zdict.h; do install -D -m644 "$h" "$prefix/include/$h"; done
}

build_pugixml() {
  local w; w=$(work_copy "${srcdir[pugixml]}" pugixml)
  cmake -S "$w" -B "$w/_b" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DPUGIXML_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib
  cmake --build "$w/_b" -j "$jobs" && cmake --install "$w/_b"
}

build_libpng() {
  local w; w=$(work_copy "${srcdir[libpng1.6]}" libpng)
  cmake -S "$w" -B "$w/_b" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_TOOLS=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib
  cmake --build "$w/_b" -j "$jobs" && cmake --install "$w/_b"
}

build_openssl() {
  local w; w=$(work_copy "${srcdir[openssl]}" openssl)
  cd "$w"
  # shellcheck disable=SC2086
  ./Configure $ossl_target --cross-compile-prefix="${host}-" no-shared no-tests no-module \
    no-autoload-config --prefix="$prefix" --libdir=lib CC=gcc-posix CXX=g++-posix
  # The folders compiled into the library must be Windows paths only an administrator can write:
  # the default would be this machine's cache path, which on a player's PC is C:\var\..., a place
  # any local user may create. Configure takes no drive-letter path, so make gets them directly.
  local dir="C:/Program Files/Common Files/SSL"
  local dirs=(OPENSSLDIR="$dir" ENGINESDIR="$dir/engines-3" MODULESDIR="$dir/ossl-modules")
  make -j "$jobs" build_libs "${dirs[@]}"
  make install_dev "${dirs[@]}"
}

build_curl() {
  local w; w=$(work_copy "${srcdir[curl]}" curl)
  cd "$w"
  [ -x configure ] || autoreconf -fi
  PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
  LIBS="-lws2_32 -lcrypt32 -lgdi32 -lbcrypt -luser32 -ladvapi32" \
  CC=${host}-gcc-posix ./configure --host="$host" --prefix="$prefix" --libdir="$prefix/lib" \
    --disable-shared --enable-static --with-openssl="$prefix" --with-zlib \
    --without-libpsl --without-brotli --without-zstd --without-nghttp2 --without-libidn2 \
    --without-librtmp --without-libssh2 --without-ngtcp2 --without-nghttp3 --without-quiche \
    --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
    --disable-pop3 --disable-imap --disable-smtp --disable-gopher --disable-mqtt --disable-manual \
    --disable-docs --enable-threaded-resolver --disable-openssl-auto-load-config \
    --without-ca-bundle --without-ca-path
  make -C lib -j "$jobs"
  make -C lib install && make -C include install && make install-pkgconfigDATA
}

build_googletest() {
  local w; w=$(work_copy "${srcdir[googletest]}" googletest)
  cmake -S "$w" -B "$w/_b" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib
  cmake --build "$w/_b" -j "$jobs" && cmake --install "$w/_b"
}

step bzip2
step zstd
step pugixml
step libpng
step openssl
step curl
step googletest
echo "$prefix"
