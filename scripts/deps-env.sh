#!/usr/bin/env bash
# Sourced: builds (or finds in the cache) the Windows libraries and exports their prefixes.
ORV_DEPS_X86_64=$(bash "$(dirname "${BASH_SOURCE[0]}")/../deps/build-windows-deps.sh" x86_64 | tail -n 1)
ORV_DEPS_I686=$(bash "$(dirname "${BASH_SOURCE[0]}")/../deps/build-windows-deps.sh" i686 | tail -n 1)
export ORV_DEPS_X86_64 ORV_DEPS_I686
