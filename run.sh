#!/usr/bin/env bash
# Sets up, builds (Release, g++) and runs velmora-cli with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/scripts/setup.sh" build
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
build="$root/build/release"
if [[ ! -f "$build/build.ninja" ]]; then
    CC=gcc CXX=g++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
fi
# Quiet when it builds; the compiler's messages when it does not.
if ! log=$(cmake --build "$build" --target velmora-cli 2>&1); then
    printf '%s\n' "$log" >&2
    exit 1
fi
exec "$build/apps/velmora-cli/velmora-cli" "$@"
