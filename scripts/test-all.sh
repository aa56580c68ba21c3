#!/usr/bin/env bash
# Installs what the tests need and runs every test of the three builds:
#   native (Linux, ASan/UBSan), win64 (under wine64), win32 (the shipped launcher, under 32-bit
#   Wine through QEMU's user-mode emulator). Each build's build time is printed, and ctest prints
#   its tests' time. Before the native tests, the lint (scripts/lint.sh: layers, formatting,
#   clang-tidy). After the native tests, every fuzz target replays its corpus and past crashes
#   and fuzzes for a short while (scripts/fuzz.sh --ci).
# First of all, the READMEs' commands as a new operator runs them: the main command (which on a
# clean clone is the first to build, so a README that needs more than it builds fails here), then
# every other command block.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
build() {  # build PRESET: builds it and says how long that took (ctest prints its own time)
  local t0=$SECONDS
  cmake --build --preset "$1" -j "$jobs"
  echo "-- $1 build: $((SECONDS - t0)) s"
}

bash scripts/install-packages.sh
source scripts/deps-env.sh

echo "== the READMEs' commands, after the main command"
bash tests/doc_commands_test.sh

echo "== native"
cmake --preset native >/dev/null
build native

echo "== lint: layers, clang-format, clang-tidy"
bash scripts/lint.sh build/native

ctest --preset native

echo "== fuzz targets (clang, libFuzzer): corpus and past crashes replayed, then 15 s each"
bash scripts/fuzz.sh --ci

echo "== win64 (wine64)"
cmake --preset win64 -DORV_HOST_TOOLS_DIR="$PWD/build/native/tools" >/dev/null
build win64
ctest --preset win64

echo "== win32 (32-bit Wine through qemu-i386)"
cmake --preset win32 -DORV_HOST_TOOLS_DIR="$PWD/build/native/tools" >/dev/null
build win32
ctest --preset win32
