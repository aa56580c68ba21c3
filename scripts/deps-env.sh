#!/usr/bin/env bash
# Sourced: builds (or finds in the cache) the Windows libraries and exports their prefixes.
ORV_DEPS_X86_64=$(bash "$(dirname "${BASH_SOURCE[0]}")/../deps/build-windows-deps.sh" x86_64 | tail -n 1)
ORV_DEPS_I686=$(bash "$(dirname "${BASH_SOURCE[0]}")/../deps/build-windows-deps.sh" i686 | tail -n 1)
# An empty prefix would configure a Windows build as a native one and poison its cache.
: "${ORV_DEPS_X86_64:?the x86_64 libraries were not built}" "${ORV_DEPS_I686:?the i686 libraries were not built}"
export ORV_DEPS_X86_64 ORV_DEPS_I686
