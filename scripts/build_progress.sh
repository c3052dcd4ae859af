#!/usr/bin/env bash
# Builds a configured folder with its progress on standard error: a line that
# says what is built, then the build's own counter as it moves (one line each
# tenth, or one line kept up to date on a terminal), and the compiler's
# messages only when the build fails. Nothing at all when there is nothing to
# build. Standard output is left to the caller's results.
#   scripts/build_progress.sh [--first] WHO BUILD_DIR [TARGET...]
# --first: the folder was configured just now, and the line says a first build
# takes several minutes.
set -euo pipefail
first=0
if [[ "${1:-}" == --first ]]; then
    first=1
    shift
fi
who=$1
build=$2
shift 2
args=(--build "$build")
for t in "$@"; do
    args+=(--target "$t")
done
what=${*:-everything}
tty=0
[[ -t 2 ]] && tty=1
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Reads the build's output a line at a time and shows each of ninja's status
# lines (finished and total steps) as it comes. The shell reads a pipe line by
# line; an awk between ninja and the terminal may fill a buffer of its input
# first (mawk does), and the counter would stand still until the end.
# ninja prints a step's line when the step ends, so one batch that compiles for
# a minute would leave the counter silent: when no line has been shown for
# BUILD_PROGRESS_SECONDS (whole seconds, 10 by default), the counter is shown
# again with the time the build has taken. A build with nothing to do ends
# long before that, and shows nothing.
show_progress() {
    local line pending='' finished=0 total=0 pct=0 started=0 shown=-10 rc wait_us
    local every=${BUILD_PROGRESS_SECONDS:-10} every_us begun_us last_us now_us
    [[ $every =~ ^[1-9][0-9]{0,4}$ ]] || every=10
    every_us=$((every * 1000000))
    stamp
    begun_us=$now_us
    last_us=$now_us
    while :; do
        stamp
        wait_us=$((last_us + every_us - now_us))
        if ((wait_us <= 0)); then
            still_building $(((now_us - begun_us) / 1000000))
            last_us=$now_us
            continue
        fi
        IFS= read -r -t "$((wait_us / 1000000)).$(printf '%06d' $((wait_us % 1000000)))" line
        rc=$?
        if ((rc > 128)); then
            # The wait ended inside a line: keep what came of it.
            pending+=$line
            continue
        fi
        ((rc == 0)) || [[ -n $pending$line ]] || break
        line=$pending$line
        pending=''
        [[ $line =~ ^\[([0-9]{1,9})/([0-9]{1,9})\]\ (.*) ]] || continue
        # The check of the source lists that opens every build is no work.
        [[ ${BASH_REMATCH[3]} == "Re-checking globbed directories"* ]] && continue
        finished=$((10#${BASH_REMATCH[1]}))
        total=$((10#${BASH_REMATCH[2]}))
        ((total > 0)) || continue
        ((started)) || announce
        pct=$((finished * 100 / total))
        if ((tty)); then
            printf '\r%s: [%d/%d] %d%%\e[K' "$who" "$finished" "$total" "$pct"
            stamp
            last_us=$now_us
        elif ((pct >= shown + 10 || finished == total)); then
            printf '%s: [%d/%d] %d%%\n' "$who" "$finished" "$total" "$pct"
            shown=$((pct - pct % 10))
            stamp
            last_us=$now_us
        fi
    done
    if ((tty && started)); then
        printf '\n'
    fi
}
stamp() { # the time in microseconds, in now_us
    now_us=${EPOCHREALTIME//[.,]/}
    now_us=$((10#$now_us))
}
# The line that opens the counter, with the count of steps once ninja has told it.
announce() {
    local steps=''
    ((total > 0)) && steps=" ($total steps)"
    started=1
    if ((first)); then
        printf '%s: building %s%s; the first build takes several minutes\n' "$who" "$what" "$steps"
    else
        printf '%s: building %s%s\n' "$who" "$what" "$steps"
    fi
}
still_building() { # SECONDS since the build began
    if ((!started)); then
        announce
    elif ((total > 0)); then
        if ((tty)); then
            printf '\r%s: [%d/%d] %d%%, still building (%d s)\e[K' "$who" "$finished" "$total" "$pct" "$1"
        else
            printf '%s: [%d/%d] %d%%, still building (%d s)\n' "$who" "$finished" "$total" "$pct" "$1"
        fi
    else
        printf '%s: still building (%d s)\n' "$who" "$1"
    fi
}
set +e
# ninja's status line: finished and total steps.
NINJA_STATUS='[%f/%t] ' cmake "${args[@]}" 2>&1 | tee "$log" | show_progress >&2
rc=${PIPESTATUS[0]}
set -e
if ((rc != 0)); then
    cat "$log" >&2
    exit "$rc"
fi
