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

# ctest for PRESET (built in build/PRESET). A failure prints its failed cases last, where the
# tail of the log shows them; the failed programs then run once more, and a pass on that second
# run is said as a flaky test (by name) rather than hidden or taken as a broken build.
runTests() {
  ctest --preset "$1" && return 0
  local log="build/$1/Testing/Temporary/LastTest.log"
  echo "== $1: the failed cases"
  grep -a -E '(: Failure$|^\[  FAILED  \]|^Expected|^  Actual|^Value of|^    Which is)' "$log" |
    cut -c1-300 | tail -n 60 || true
  if ctest --preset "$1" --rerun-failed; then
    echo "== $1: FLAKY: the cases above failed once and passed when run again"
    return 0
  fi
  echo "== $1: failed again:"
  grep -a -E '(: Failure$|^\[  FAILED  \])' "$log" | cut -c1-300 | tail -n 30 || true
  return 1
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

runTests native

echo "== fuzz targets (clang, libFuzzer): corpus and past crashes replayed, then 15 s each"
bash scripts/fuzz.sh --ci

echo "== win64 (wine64)"
cmake --preset win64 -DORV_HOST_TOOLS_DIR="$PWD/build/native/tools" >/dev/null
build win64
runTests win64

echo "== win32 (32-bit Wine through qemu-i386)"
cmake --preset win32 -DORV_HOST_TOOLS_DIR="$PWD/build/native/tools" >/dev/null
build win32
runTests win32
