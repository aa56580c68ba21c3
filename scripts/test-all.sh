#!/usr/bin/env bash
# Installs what the tests need and runs every test of the three builds:
#   native (Linux, ASan/UBSan), win64 (under wine64), win32 (the shipped launcher's executable check).
# First of all, the READMEs' commands as a new operator runs them: the main command (which on a
# clean clone is the first to build, so a README that needs more than it builds fails here), then
# every other command block.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/install-packages.sh
source scripts/deps-env.sh

echo "== the READMEs' commands, after the main command"
bash tests/doc_commands_test.sh

echo "== native"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
ctest --preset native

echo "== win64 (wine64)"
cmake --preset win64 -DORV_HOST_TOOLS_DIR="$PWD/build/native/tools" >/dev/null
cmake --build --preset win64 -j "$jobs"
ctest --preset win64

echo "== win32 (built, checked, not run: no 32-bit support here)"
cmake --preset win32 -DORV_HOST_TOOLS_DIR="$PWD/build/native/tools" >/dev/null
cmake --build --preset win32 -j "$jobs"
ctest --preset win32
