#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one of them.
# Usage: scripts/fuzz.sh NAME [SECONDS [MAX_LEN]]   (NAME as in fuzz/NAME.cpp)
# MAX_LEN (bytes, 256 KiB by default) lets inputs grow well past the seeds: a
# reader that is slow only on long inputs (a number of many digits) is met
# only there.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
name=${1:?fuzz target name}
seconds=${2:-60}
max_len=${3:-262144}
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
"$build/fuzz/velmora_fuzz_$name" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 "$corpus" "${seeds[@]}"
