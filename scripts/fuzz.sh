#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one of them.
# Usage: scripts/fuzz.sh NAME [SECONDS]   (NAME as in fuzz/NAME.cpp)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
name=${1:?fuzz target name}
seconds=${2:-60}
build="${VELMORA_BUILD_DIR:-$root/build/fuzz}"
if [[ ! -f "$build/build.ninja" ]]; then
    CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target "velmora_fuzz_$name"
corpus="$build/corpus/$name"
mkdir -p "$corpus"
seeds=()
[[ -d "$root/fuzz/seeds/$name" ]] && seeds=("$root/fuzz/seeds/$name")
"$build/fuzz/velmora_fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "$corpus" "${seeds[@]}"
