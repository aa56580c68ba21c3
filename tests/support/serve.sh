#!/bin/sh
# serve.sh CONTROL-DIR COMMAND...: runs a test server in the background for a test process.
#
# The test keeps CONTROL-DIR/alive and rewrites it about once a second. The server is stopped when
# the file disappears (the normal stop) or stops changing (the test process died; under Wine the
# test is not our parent, so its end cannot be watched directly). CONTROL-DIR/stopped appears once
# the server has ended.
ctl=$1
shift
# A session of its own: a server that forks workers (PHP_CLI_SERVER_WORKERS) is stopped with all
# of them, by its process group.
setsid "$@" >"$ctl/server.log" 2>&1 &
pid=$!
echo "$pid" >"$ctl/pid"
last=""
ticks=0
while kill -0 "$pid" 2>/dev/null; do
  [ -e "$ctl/alive" ] || break
  ticks=$((ticks + 1))
  if [ "$ticks" -ge 150 ]; then  # 30 s without a sign of life
    now=$(cat "$ctl/alive" 2>/dev/null)
    [ "$now" = "$last" ] && break
    last=$now
    ticks=0
  fi
  sleep 0.2
done
kill -- -"$pid" 2>/dev/null || kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
touch "$ctl/stopped"
