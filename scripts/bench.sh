#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs one or all of them.
# Usage: scripts/bench.sh [NAME [benchmark flags...]]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh" test
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
build="${VELMORA_BUILD_DIR:-$root/build/bench}"
if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON -DVELMORA_TESTS=OFF >/dev/null
fi
cmake --build "$build"
if [[ $# -ge 1 ]]; then
    name=$1; shift
    exec "$build/bench/velmora_bench_$name" "$@"
fi
for b in "$build"/bench/velmora_bench_*; do "$b"; done
