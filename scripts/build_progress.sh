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
show_progress() {
    local line finished total pct started=0 shown=-10
    while IFS= read -r line; do
        [[ $line =~ ^\[([0-9]{1,9})/([0-9]{1,9})\]\ (.*) ]] || continue
        # The check of the source lists that opens every build is no work.
        [[ ${BASH_REMATCH[3]} == "Re-checking globbed directories"* ]] && continue
        finished=$((10#${BASH_REMATCH[1]}))
        total=$((10#${BASH_REMATCH[2]}))
        ((total > 0)) || continue
        if ((!started)); then
            started=1
            if ((first)); then
                printf '%s: building %s (%d steps); the first build takes several minutes\n' "$who" "$what" "$total"
            else
                printf '%s: building %s (%d steps)\n' "$who" "$what" "$total"
            fi
        fi
        pct=$((finished * 100 / total))
        if ((tty)); then
            printf '\r%s: [%d/%d] %d%%' "$who" "$finished" "$total" "$pct"
        elif ((pct >= shown + 10 || finished == total)); then
            printf '%s: [%d/%d] %d%%\n' "$who" "$finished" "$total" "$pct"
            shown=$((pct - pct % 10))
        fi
    done
    if ((tty && started)); then
        printf '\n'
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
