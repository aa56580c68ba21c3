#!/usr/bin/env bash
# The main job: builds the launcher (i686, the shipped one, and x86-64) and the operator tools.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
bash scripts/install-packages.sh
source scripts/deps-env.sh
cmake --preset native >/dev/null && cmake --build --preset native -j "$jobs"
for t in win64 win32; do
  cmake --preset $t -DORV_HOST_TOOLS_DIR="$PWD/build/native/tools" >/dev/null
  cmake --build --preset $t -j "$jobs"
done
echo "Built:"
find build/win32 build/win64 build/native/tools -maxdepth 3 -type f \( -name '*.exe' -o -perm -u+x \) \
  -newer CMakeLists.txt 2>/dev/null | grep -v -e CMakeFiles -e '_tests' | sort
