#!/usr/bin/env bash
# Builds the program with clang 14, warnings as errors, so that the tree keeps
# compiling with the second compiler without building everything twice. The
# check needs the compiler's diagnostics, not fast code: unoptimised and without
# debug information it costs about a third less than an optimised build.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh" test
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
build="$root/build/clang-check"
if [[ ! -f "$build/build.ninja" ]]; then
    CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g0" \
        -DVELMORA_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target velmora-cli
