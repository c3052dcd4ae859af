#!/usr/bin/env bash
# run.sh and test.sh say what they do while they set up and build, on standard
# error, and leave standard output to the results: a cold run shows a line that
# the first build takes several minutes and the build's counter moving before
# the result, a warm one (nothing to build) prints the result alone, and a
# failed build shows the compiler's messages. The scripts run from a copy of
# the tree's scripts against a cmake, ctest and setup that only act the part,
# so nothing is built or installed.
#   scripts/tests/build_progress_test.sh SOURCE_DIR
set -uo pipefail
src=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/../..}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

root="$work/tree"
mkdir -p "$root/scripts" "$work/bin"
cp "$src/run.sh" "$src/test.sh" "$root/"
cp "$src/scripts/build_progress.sh" "$root/scripts/"
printf '#!/usr/bin/env bash\nexit 0\n' >"$root/scripts/setup.sh"
chmod +x "$root/scripts/setup.sh"

# A cmake that configures by making build.ninja (and a clang cache for test.sh)
# and builds through the ninja on PATH. FAKE_BUILD_FAILS makes the build fail.
cat >"$work/bin/cmake" <<'FAKE'
#!/usr/bin/env bash
if [[ "$1" == -S ]]; then
    build=$4
    mkdir -p "$build"
    touch "$build/build.ninja"
    echo "CMAKE_CXX_COMPILER:FILEPATH=/usr/bin/${CXX:-c++}" >"$build/CMakeCache.txt"
    echo "-- Configuring done"
    exit 0
fi
[[ "$1" == --build ]] || exit 2
if [[ -n "${FAKE_BUILD_FAILS:-}" ]]; then
    echo "[1/5] Building CXX object broken.cpp.o"
    echo "FAILED: broken.cpp.o"
    echo "broken.cpp:1:1: error: the compiler's own words"
    exit 1
fi
exec ninja -C "$2"
FAKE
# A ninja that builds in five steps the first time, each printed as it ends
# after FAKE_STEP_SECONDS (a moment by default), step FAKE_LONG_STEP after
# FAKE_LONG_SECONDS; then there is nothing to build.
cat >"$work/bin/ninja" <<'FAKE'
#!/usr/bin/env bash
[[ "$1" == -C ]] || exit 2
build=$2
echo "[0/2] Re-checking globbed directories..."
if [[ -e "$build/built" ]]; then
    echo "ninja: no work to do."
    exit 0
fi
for i in 1 2 3 4 5; do
    if [[ $i == "${FAKE_LONG_STEP:-}" ]]; then
        sleep "$FAKE_LONG_SECONDS"
    else
        sleep "${FAKE_STEP_SECONDS:-0.05}"
    fi
    echo "[$i/5] Building CXX object step$i.cpp.o"
done
mkdir -p "$build/apps/velmora-cli"
printf '#!/usr/bin/env bash\necho "result: $*"\n' >"$build/apps/velmora-cli/velmora-cli"
chmod +x "$build/apps/velmora-cli/velmora-cli"
touch "$build/built"
FAKE
printf '#!/usr/bin/env bash\necho "100%% tests passed"\n' >"$work/bin/ctest"
chmod +x "$work/bin/cmake" "$work/bin/ninja" "$work/bin/ctest"
export PATH="$work/bin:$PATH"

check_cold() { # SCRIPT ARGS... : a cold run, standard output and error apart, then together
    local script=$1 result=$2
    shift 2
    rm -rf "$root/build"
    "$root/$script" "$@" >"$work/out" 2>"$work/err"
    local rc=$?
    [[ $rc -eq 0 ]] || fail "$script cold: exit $rc"
    [[ "$(cat "$work/out")" == "$result" ]] || fail "$script cold: standard output is not the result alone: $(cat "$work/out")"
    grep -q "^$script: configuring " "$work/err" || fail "$script cold: no line before the configuration"
    grep -q "^$script: building .*the first build takes several minutes" "$work/err" ||
        fail "$script cold: no line that the first build takes several minutes"
    # The counter moves: more than one step shown, in order, up to the last.
    local counts
    counts=$(grep -o '^'"$script"': \[[0-9]*/5\] [0-9]*%' "$work/err" | sed 's/.*\[\([0-9]*\)\/5\].*/\1/' | tr '\n' ' ')
    [[ "$counts" == "1 2 3 4 5 " ]] || fail "$script cold: the counter shown is '$counts'"
    grep -q "Re-checking" "$work/err" && fail "$script cold: the source lists' check shown as progress"
    rm -rf "$root/build"
    "$root/$script" "$@" >"$work/both" 2>&1
    local progress_at result_at
    progress_at=$(grep -n '^'"$script"': \[1/5\]' "$work/both" | head -1 | cut -d: -f1)
    result_at=$(grep -n "^$result\$" "$work/both" | head -1 | cut -d: -f1)
    [[ -n "$progress_at" && -n "$result_at" && "$progress_at" -lt "$result_at" ]] ||
        fail "$script cold: the progress does not come before the result"
}

check_warm() { # SCRIPT RESULT ARGS...
    local script=$1 result=$2
    shift 2
    "$root/$script" "$@" >"$work/out" 2>"$work/err"
    [[ $? -eq 0 ]] || fail "$script warm: exit status"
    [[ "$(cat "$work/out")" == "$result" ]] || fail "$script warm: standard output: $(cat "$work/out")"
    [[ ! -s "$work/err" ]] || fail "$script warm: printed on standard error: $(cat "$work/err")"
}

check_moving() { # SCRIPT ARGS... : steps a second apart reach the terminal as they end
    local script=$1
    shift
    rm -rf "$root/build"
    # Standard error read as it comes, each line with the time it came.
    { FAKE_STEP_SECONDS=1 "$root/$script" "$@" 2>&1 >/dev/null; } |
        while IFS= read -r line; do
            printf '%s %s\n' "${EPOCHREALTIME/,/.}" "$line"
        done >"$work/timed"
    # Distinct counter lines, each at least half a second after the last one taken.
    local apart
    apart=$(grep " $script: \[[0-9]*/5\] " "$work/timed" | awk '
        { line = substr($0, index($0, " ") + 1) }
        line != seen && (n == 0 || $1 - at >= 0.5) { n++; at = $1; seen = line }
        END { print n + 0 }')
    ((apart >= 3)) || fail "$script: the counter did not move as the build went: $(cat "$work/timed")"
}

check_ticking() { # SCRIPT STEP ARGS... : a step that compiles for long still shows lines
    local script=$1 step=$2
    shift 2
    rm -rf "$root/build"
    local began=$EPOCHREALTIME
    { BUILD_PROGRESS_SECONDS=1 FAKE_LONG_STEP=$step FAKE_LONG_SECONDS=3.6 "$root/$script" "$@" 2>&1 >/dev/null; } |
        while IFS= read -r line; do
            printf '%s %s\n' "${EPOCHREALTIME/,/.}" "$line"
        done >"$work/timed"
    local gap
    gap=$({ echo "${began/,/.}"; cut -d' ' -f1 "$work/timed"; } |
        awk 'NR > 1 && $1 - at > gap { gap = $1 - at } { at = $1 } END { printf "%.1f", gap }')
    awk -v gap="$gap" 'BEGIN { exit !(gap <= 1.6) }' ||
        fail "$script, long step $step: ${gap} s without a line: $(cat "$work/timed")"
    local before=$((step - 1))
    if ((before)); then
        grep -q " $script: \[$before/5\] [0-9]*%, still building ([0-9]* s)\$" "$work/timed" ||
            fail "$script, long step $step: no line of the step's count while it compiled: $(cat "$work/timed")"
    else
        grep -q " $script: building .*the first build takes several minutes" "$work/timed" ||
            fail "$script, long first step: no line while it compiled: $(cat "$work/timed")"
    fi
    [[ $(grep -c " $script: \[5/5\] 100%\$" "$work/timed") == 1 ]] ||
        fail "$script, long step $step: the end not shown once: $(cat "$work/timed")"
    # Nothing to build: nothing shown, however short the interval.
    BUILD_PROGRESS_SECONDS=1 "$root/$script" "$@" 2>"$work/err" >/dev/null
    [[ ! -s "$work/err" ]] || fail "$script warm, short interval: printed $(cat "$work/err")"
}

check_ticking run.sh 1 --version
check_ticking run.sh 3 --version
check_ticking test.sh 4
check_moving run.sh --version
check_moving test.sh
check_cold run.sh "result: --version" --version
check_warm run.sh "result: --version" --version
check_cold test.sh "100% tests passed"
check_warm test.sh "100% tests passed"

# A failed build: the compiler's messages on standard error, nothing run.
for script in run.sh test.sh; do
    FAKE_BUILD_FAILS=1 "$root/$script" --version >"$work/out" 2>"$work/err"
    rc=$?
    [[ $rc -ne 0 ]] || fail "$script: a failed build ended with 0"
    [[ ! -s "$work/out" ]] || fail "$script: a failed build printed on standard output: $(cat "$work/out")"
    grep -q "the compiler's own words" "$work/err" || fail "$script: a failed build hid the compiler's messages"
done

if ((failures)); then
    exit 1
fi
echo "run.sh and test.sh show their progress on standard error"
