#!/bin/bash
# lint.sh BUILD-DIR [FILE...]: the code checks of the test command.
#   - the layers (scripts/check-layers.sh);
#   - clang-format: every tracked C and C++ file is formatted;
#   - clang-tidy (.clang-tidy's checks) on the given files, or on every production source the
#     build compiles (BUILD-DIR's compile_commands.json: the native build, so the Windows-only
#     siblings are checked by the compilers' warnings alone). Tests, fuzz targets and benchmarks are
#     left out: their long table-driven bodies are what the function-size rule is not for.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
shift

echo "-- layers"
bash scripts/check-layers.sh

echo "-- clang-format"
git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run -Werror

echo "-- clang-tidy"
if [ $# -eq 0 ]; then
  mapfile -t files < <(git ls-files '*.cpp' |
    grep -Ev '(^|/)(tests|fuzz|bench|deps)/|_test(_win32|_posix)?\.cpp$|_win32\.cpp$' |
    while read -r f; do grep -q "\"file\": \"$PWD/$f\"" "$build/compile_commands.json" && echo "$f"; done)
else
  files=("$@")
fi
t0=$SECONDS
printf '%s\n' "${files[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option \
    2> >(grep -v -E '^[0-9]+ warnings? generated|^Suppressed|^Use -header-filter|^$' >&2)
echo "-- clang-tidy: ${#files[@]} files in $((SECONDS - t0)) s"
