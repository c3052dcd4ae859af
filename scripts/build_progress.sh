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
set +e
# ninja's status line: finished and total steps.
NINJA_STATUS='[%f/%t] ' cmake "${args[@]}" 2>&1 | tee "$log" |
    awk -v who="$who" -v what="$what" -v first="$first" -v tty="$tty" '
        # The check of the source lists that opens every build is no work.
        /^\[[0-9]+\/[0-9]+\] Re-checking globbed directories/ { next }
        /^\[[0-9]+\/[0-9]+\] / {
            split(substr($1, 2, length($1) - 2), n, "/")
            done = n[1] + 0
            total = n[2] + 0
            if (total <= 0)
                next
            if (!started) {
                started = 1
                if (first)
                    printf "%s: building %s (%d steps); the first build takes several minutes\n", who, what, total
                else
                    printf "%s: building %s (%d steps)\n", who, what, total
                shown = -10
            }
            pct = int(done * 100 / total)
            if (tty)
                printf "\r%s: [%d/%d] %d%%", who, done, total, pct
            else if (pct >= shown + 10 || done == total) {
                printf "%s: [%d/%d] %d%%\n", who, done, total, pct
                shown = pct - pct % 10
            }
            fflush()
        }
        END {
            if (tty && started)
                printf "\n"
        }' >&2
rc=${PIPESTATUS[0]}
set -e
if ((rc != 0)); then
    cat "$log" >&2
    exit "$rc"
fi
