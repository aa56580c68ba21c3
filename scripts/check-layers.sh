#!/bin/bash
# check-layers.sh [TOP]: fails when a folder includes a header from a folder it must not depend on.
#
# The layers, lowest first:  framework <- graphics <- controls <- window
#                            framework <- listformat <- Units (the engine) <- window
# The engine reports through an interface the window and the headless driver implement, so it
# never sees a control. Tools take only what they use. Test files (*_test*.cpp) may also include
# the shared test support of tests/ and the publisher (which makes their fixtures); tests/, fuzz/ and
# bench/ themselves may include anything.
set -euo pipefail
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$top"

# folder: the folders its files may include from (besides itself).
declare -A allowed=(
  [framework]=""
  [listformat]="framework"
  [graphics]="framework"
  [controls]="framework graphics"
  [Units]="framework listformat"
  [window]="framework graphics controls listformat Units"
  [resources]="framework graphics"
  [tools/common]="framework graphics"
  [tools/packtool]="framework graphics tools/common"
  [tools/publisher]="framework listformat Units tools/common"
  [tools/headless]="framework listformat Units tools/common"
  [tools/quillory]="framework graphics window tools/common"
  [tools/probe]="framework graphics window tools/common"
)

# The folder an include names: "tools/x/..." -> tools/x, "Units/..." -> Units.
folder_of() {
  case $1 in
    tools/*) echo "$1" | cut -d/ -f1-2 ;;
    */*) echo "${1%%/*}" ;;
    *) echo "" ;;
  esac
}

status=0
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r -d '' file; do
    ok=" $folder ${allowed[$folder]} "
    case $file in *_test*.cpp | *_test*.h) ok="$ok tests tools/publisher " ;; esac
    while IFS=: read -r line header; do
      target=$(folder_of "$header")
      [ -n "$target" ] || continue
      [ -d "$target" ] || continue  # a library's own header (curl/curl.h)
      if [[ $ok != *" $target "* ]]; then
        echo "$file:$line: includes $header: $folder may not depend on $target" >&2
        status=1
      fi
    done < <(grep -noE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+"' "$file" |
             sed -E 's/^([0-9]+):.*"([^"]+)"$/\1:\2/')
  done < <(find "$folder" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0)
done
if [ $status = 0 ]; then echo "layers hold"; fi
exit $status
