#!/usr/bin/env bash
# Builds the program (Release) with clang 14, warnings as errors, so that the tree
# keeps compiling with the second compiler without building everything twice.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh" test
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
build="$root/build/clang"
if [[ ! -f "$build/build.ninja" ]]; then
    CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DVELMORA_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target velmora-cli
