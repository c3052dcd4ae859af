#!/usr/bin/env bash
# Sets up, builds (Release, g++) and runs velmora-cli with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/scripts/setup.sh" build
# The heavy headers are precompiled (VELMORA_PCH); the cache keeps what is
# compiled with them when it may trust the precompiled file's own hash.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
build="$root/build/release"
first=()
if [[ ! -f "$build/build.ninja" ]]; then
    echo "run.sh: configuring the Release build (g++) in build/release" >&2
    CC=gcc CXX=g++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF \
        -DVELMORA_PCH=ON -DVELMORA_UNITY=ON >/dev/null
    first=(--first)
fi
# Progress on standard error while it builds, the compiler's messages when it
# fails, nothing when there is nothing to build; the results alone on standard output.
"$root/scripts/build_progress.sh" "${first[@]}" run.sh "$build" velmora-cli || exit 1
exec "$build/apps/velmora-cli/velmora-cli" "$@"
