#!/bin/sh
# nginx-stack.sh PREFIX DOCROOT PORT [SLOW-PORT RATE]: runs the update folder DOCROOT under nginx and
# php-fpm with the project's server/nginx/orvandel.conf and server/php-fpm/orvandel.conf, on
# 127.0.0.1:PORT, everything private to the folder PREFIX (configs, socket, logs, temporaries).
# SLOW-PORT relays PORT's replies at RATE bytes per second each, for tests that must act while a
# reply is on its way (a relay in front, so that PORT's server is configured exactly as shipped).
# Only PORT's own requests are logged, as the relay received them.
#
# Stays in the foreground until it gets SIGTERM or SIGINT (serve.sh sends it to the process
# group), then stops both servers: php-fpm starts a session of its own, out of the group's reach. PREFIX/access.log has one line per request:
# METHOD <tab> path <tab> Range header <tab> status <tab> body bytes sent.
set -eu
prefix=$1 docroot=$2 port=$3 slowport=${4:-} rate=${5:-0}
src=$(cd "$(dirname "$0")/../.." && pwd)
fpm=$(command -v php-fpm8.2 || command -v php-fpm || ls /usr/sbin/php-fpm* 2>/dev/null | head -n1)
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$fpm" ] || { echo "php-fpm is not installed" >&2; exit 127; }
[ -x "$nginx" ] || { echo "nginx is not installed" >&2; exit 127; }
mkdir -p "$prefix/tmp"
rm -f "$prefix/fpm.sock"  # a restart waits for the new one
asroot=""
[ "$(id -u)" = 0 ] && asroot=1

# The shipped pool with its socket moved into PREFIX and the server's own user left out.
{
  printf '[global]\npid = %s/php-fpm.pid\nerror_log = %s/php-fpm.log\ndaemonize = no\n' \
    "$prefix" "$prefix"
  grep -Ev '^[[:space:]]*(user|group|listen(\.owner|\.group|\.mode)?)[[:space:]]*=' \
    "$src/server/php-fpm/orvandel.conf"
  printf 'listen = %s/fpm.sock\n' "$prefix"
} >"$prefix/php-fpm.conf"

slow() {
  cat <<CONF
  server {
    listen 127.0.0.1:$slowport;
    access_log off;
    client_max_body_size 4m;
    location / {
      limit_rate $rate;
      proxy_pass http://127.0.0.1:$port;
    }
  }
CONF
}
{
  [ -n "$asroot" ] && echo "user root;"
  cat <<CONF
worker_processes 1;
pid $prefix/nginx.pid;
error_log $prefix/nginx-error.log;
events { worker_connections 4096; }
http {
  default_type application/octet-stream;
  sendfile on;
  log_format orv '\$request_method\t\$uri\t\$http_range\t\$status\t\$body_bytes_sent';
  access_log $prefix/access.log orv;
  client_body_temp_path $prefix/tmp/body;
  fastcgi_temp_path $prefix/tmp/fastcgi;
  proxy_temp_path $prefix/tmp/proxy;
  uwsgi_temp_path $prefix/tmp/uwsgi;
  scgi_temp_path $prefix/tmp/scgi;
  upstream orvandel_php { server unix:$prefix/fpm.sock; }
CONF
  printf '  server {\n    listen 127.0.0.1:%s;\n    root %s;\n    include %s;\n  }\n' \
    "$port" "$docroot" "$src/server/nginx/orvandel.conf"
  [ -n "$slowport" ] && slow
  echo "}"
} >"$prefix/nginx.conf"

"$fpm" --nodaemonize ${asroot:+-R} -y "$prefix/php-fpm.conf" -p "$prefix" &
fpmpid=$!
ngxpid=""
stop() {
  [ -n "$ngxpid" ] && kill "$ngxpid" 2>/dev/null
  kill "$fpmpid" 2>/dev/null
  wait
  exit 0
}
trap stop TERM INT HUP
i=0
while [ ! -S "$prefix/fpm.sock" ]; do
  i=$((i + 1))
  [ "$i" -gt 100 ] && { echo "php-fpm did not start" >&2; exit 1; }
  sleep 0.05
done
"$nginx" -p "$prefix" -e "$prefix/nginx-error.log" -c "$prefix/nginx.conf" -g 'daemon off;' &
ngxpid=$!
wait "$ngxpid" || true
stop
