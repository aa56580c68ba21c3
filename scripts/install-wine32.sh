#!/usr/bin/env bash
# Installs what runs the i686 build here (root, Debian 12): Debian's 32-bit Wine and QEMU's
# user-mode emulator from the backports suite. The kernel runs no 32-bit code, and bookworm's own
# QEMU (7.2) is unusable for Wine (a minute per process start, crashes at the first thread).
# Quick when all is there. Nothing is registered with binfmt_misc: scripts/wine32-loader.sh starts
# the emulator for Wine's 32-bit processes only.
set -euo pipefail

qemu_ok() {  # qemu-i386 of version 8 or later
  local v
  v=$(qemu-i386 --version 2>/dev/null | sed -n 's/^qemu-i386 version \([0-9]*\).*/\1/p')
  [ -n "$v" ] && [ "$v" -ge 8 ]
}
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

if qemu_ok && installed wine32:i386 && installed libwine:i386; then exit 0; fi

apt_install() { DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null; }
echo "installing the i686 route: qemu-user (bookworm-backports), wine32:i386"

# The backports suite from the machine's own Debian mirror. Its packages are never picked unless
# asked for by name with -t, so nothing else on the machine moves to them.
list=/etc/apt/sources.list.d/orvandel-backports.sources
if [ ! -f "$list" ]; then
  uri=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n1)
  cat >"$list" <<EOF
Types: deb
URIs: ${uri:-http://deb.debian.org/debian}
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
fi
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update -qq
qemu_ok || apt_install -t bookworm-backports qemu-user
apt_install wine32:i386 libwine:i386
qemu_ok || { echo "qemu-i386 from bookworm-backports is missing" >&2; exit 1; }
