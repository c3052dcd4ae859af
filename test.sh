#!/usr/bin/env bash
# Sets up, builds the whole tree with clang 14, AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test through CTest. Extra arguments go to ctest (e.g. -R Tempo).
# (g++ builds the program in ./run.sh; .ci/run builds both, so warnings are errors with both.)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/scripts/setup.sh" test
# The compiler cache sees paths relative to the source root, so a clone of the same
# commit in another folder (as CI makes) reuses every object.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
build="$root/build/test"
first=()
if ! grep -qs '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-14$' "$build/CMakeCache.txt"; then
    # A new folder, or one an older script configured for g++: start it afresh.
    rm -rf "$build"
    echo "test.sh: configuring the sanitizer build (clang 14) in build/test" >&2
    first=(--first)
    # Line tables only (-g1): sanitizer reports keep file and line, the build writes far less.
    CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DVELMORA_SANITIZE=ON -DVELMORA_TESTS=ON >/dev/null
fi
# Progress on standard error, the compiler's messages when it fails.
"$root/scripts/build_progress.sh" "${first[@]}" test.sh "$build" || exit 1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
# A test takes one of the cores (the tests that mostly wait take none, see
# velmora_discover_tests), so ctest may start more tests than there are cores.
cores=$(nproc)
printf '{"version": {"major": 1, "minor": 0},\n "local": [{"cpus": [{"id": "0", "slots": %d}], "waits": [{"id": "0", "slots": 16}]}]}\n' \
    "$cores" > "$build/test_resources.json"
ctest --output-on-failure --resource-spec-file "$build/test_resources.json" -j"$((cores + 16))" "$@"
