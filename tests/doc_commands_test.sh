#!/usr/bin/env bash
# The command blocks of README.md, server/README.md and tools/README.md, run as written, in the
# order written, as a new operator would right after the main command: from the top folder of the
# source tree, with a fresh home folder per file (where the blocks keep their keys, game copies and
# web folders) and no display of one's own. Every block is read from the files themselves.
#
# Blocks are fenced. A ```sh block runs; all blocks of one file run in one shell, so a server
# started in one block answers the next ones (after a block that ends with "&" the test waits until
# the server answers). A comment right before a block says otherwise:
#   <!-- doc-test: skip: REASON -->   the block is not run; the reason is printed
#   <!-- doc-test: file PATH -->      the block is the content of the file PATH ("~/" allowed)
# Every other fenced block must carry one of these, and indented code blocks are refused, so that
# no command escapes the test. Placeholders filled in: "127.0.0.1:8080" (a free port per file) and
# "<public key>" (the last 64-digit key a command printed, else a fixed test key).
#
#   doc_commands_test.sh [FILE.md ...]      (default: the three files, in that order)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
files=("$@")
[ ${#files[@]} -gt 0 ] || files=(README.md server/README.md tools/README.md)

work=$(mktemp -d)
driver_pid=""
cleanup() {
  [ -n "$driver_pid" ] && kill -- "-$driver_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# The main command runs the launcher on a private virtual display when there is no display.
unset DISPLAY

fail() { printf 'FAIL: %s\n' "$*"; exit 1; }

free_port() {
  php -r '$s = stream_socket_server("tcp://127.0.0.1:0");
    echo substr(strrchr(stream_socket_get_name($s, false), ":"), 1);'
}

# Writes the shell script that runs one Markdown file's blocks, or fails naming what it refuses.
make_driver() {
  local md=$1 port=$2 log=$3
  awk -v md="$md" -v port="$port" -v logfile="$log" -v root="$root" '
    function q(s) { gsub(/\047/, "\047\\\047\047", s); return "\047" s "\047" }
    function refuse(msg) { print md ":" NR ": " msg > "/dev/stderr"; bad = 1 }
    BEGIN {
      print "set -eo pipefail"
      print "cd " q(root)
      # The key a command printed last, when a command fills it in: a block may print a key and
      # use it in its next line.
      print "orv_doc_key() {"
      print "  local key"
      print "  key=$(grep -xE \047[0-9a-f]{64}\047 " q(logfile) " | tail -n 1) || true"
      print "  echo \"${key:-0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef}\""
      print "}"
      print "trap \047echo \"-- failed: the block at $orv_doc_at\"\047 ERR"
    }
    !fenced && /^[ \t]*<!-- doc-test: .* -->[ \t]*$/ {
      mark = $0; sub(/^[ \t]*<!-- doc-test: /, "", mark); sub(/ -->[ \t]*$/, "", mark)
      markLine = NR; next
    }
    !fenced && /^[ \t]*```/ {
      fenced = 1; start = NR; body = ""; last = ""
      indent = match($0, /[^ ]/) - 1
      info = $0; sub(/^[ \t]*```[ \t]*/, "", info); sub(/[ \t]+$/, "", info)
      next
    }
    fenced && /^[ \t]*```[ \t]*$/ { fenced = 0; emit(); mark = ""; prevBlank = 0; next }
    fenced {
      line = substr($0, 1, indent) ~ /^ *$/ ? substr($0, indent + 1) : $0
      body = body line "\n"
      if (line ~ /[^ \t]/) last = line
      next
    }
    # Outside blocks: a mark belongs to the very next block; indented code is refused.
    /^[ \t]*$/ { prevBlank = 1; next }
    {
      # (mawk has no interval expressions.)
      spaces = match($0, /[^ ]/) - 1
      if (/^ ? ? ?([-*+]|[0-9]+[.)])[ \t]/) {
        inList = 1
        rest = substr($0, spaces + 1); sub(/^([-*+]|[0-9]+[.)])[ \t]+/, "", rest)
        content = length($0) - length(rest)
      } else if (!/^[ \t]/) {
        inList = 0
      }
      if (prevBlank && /^\t/) refuse("a tab-indented line: fence code, indent text with spaces")
      else if (prevBlank && spaces >= (inList ? content : 0) + 4)
        refuse("an indented code block: fence it")
      if (mark != "") refuse("a doc-test mark not followed by a block")
      mark = ""; prevBlank = 0
    }
    function emit(   at, text, path) {
      at = md ":" start
      if (mark ~ /^skip: /) {
        print "echo " q("-- " at ": skipped: " substr(mark, 7))
      } else if (mark ~ /^file [^ ]+$/) {
        path = substr(mark, 6)
        if (path !~ /^[~A-Za-z0-9_.\/-]+$/) refuse("an unusual file name in the mark: " path)
        print "echo " q("-- " at ": writes " path)
        print "cat >" path " <<\047ORV_DOC_EOF\047"
        printf "%s", body
        print "ORV_DOC_EOF"
      } else if (mark != "") {
        refuse("an unknown doc-test mark: " mark)
      } else if (info != "sh") {
        refuse("a ```" info " block without a doc-test mark (only ```sh blocks run)")
      } else {
        text = body
        gsub(/127\.0\.0\.1:8080/, "127.0.0.1:" port, text)
        gsub(/<public key>/, "$(orv_doc_key)", text)
        print "orv_doc_at=" q(at)
        print "echo " q("-- " at ": running")
        printf "%s", text
        if (last ~ /&[ \t]*$/) {
          print "for orv_doc_i in $(seq 100); do"
          print "  curl -s -o /dev/null -m 1 http://127.0.0.1:" port "/ && break; sleep 0.1"
          print "done"
        }
      }
    }
    END {
      if (fenced) refuse("a block that is never closed")
      print "echo " q("-- " md ": every block ran")
      exit bad
    }
  ' "$md"
}

n=0
for md in "${files[@]}"; do
  n=$((n + 1))
  home=$work/home-$n log=$work/$n.log driver=$work/$n.sh
  mkdir -p "$home"
  : >"$log"
  make_driver "$md" "$(free_port)" "$log" >"$driver" ||
    fail "$md: blocks the test cannot run (above)"
  echo "== $md (home: $home)"
  # In a session of its own: servers the blocks leave running end with it.
  HOME=$home setsid timeout 3600 bash "$driver" >"$log" 2>&1 </dev/null &
  driver_pid=$!
  tail -n +1 -f --pid="$driver_pid" "$log"
  set +e
  wait "$driver_pid"
  rc=$?
  set -e
  kill -- "-$driver_pid" 2>/dev/null || true
  driver_pid=""
  if [ "$rc" != 0 ]; then
    where=$(sed -n 's/^-- failed: //p' "$log" | tail -n 1)
    fail "${where:-$md} (exit code $rc)"
  fi
done
echo "every command block ran as written"
