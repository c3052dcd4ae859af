#!/usr/bin/env bash
# include_rule.sh refuses a library that includes one above it, and passes the tree.
set -euo pipefail
root=$1
rule="$root/scripts/include_rule.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The rule refuses the tree as it is now, with the message given; `what` the case.
refused() {
    local what=$1 message=$2
    if bash "$rule" "$tmp" 2> "$tmp/err"; then
        echo "FAIL: $what was let through"; exit 1
    fi
    grep -qF "$message" "$tmp/err" || { echo "FAIL: unexpected message for $what:"; cat "$tmp/err"; exit 1; }
}
mkdir -p "$tmp/libs/low/src" "$tmp/libs/high/tests"
printf 'foreach(lib low high)\n' > "$tmp/CMakeLists.txt"
printf '#include <velmora/low/a.h>\n' > "$tmp/libs/high/tests/t.cpp"
printf '#include <velmora/low/a.h>\n' > "$tmp/libs/low/src/a.cpp"
bash "$rule" "$tmp" || { echo "FAIL: a tree that keeps the rule was refused"; exit 1; }
printf '#include <velmora/low/a.h>\n  #include <velmora/high/b.h>\n' > "$tmp/libs/low/src/a.cpp"
refused "an include of a library above" 'libs/low/src/a.cpp:2: low includes velmora/high/, a library above it'
# A relative include is followed to the library it lands in: one of its own
# library or below passes, one above fails.
mkdir -p "$tmp/libs/high/include/velmora/high" "$tmp/libs/low/include/velmora/low"
printf '#include "../include/velmora/low/a.h"\n#include "../../low/include/velmora/low/a.h"\n' > "$tmp/libs/low/src/a.cpp"
printf '#include "../../../../low/include/velmora/low/a.h"\n' > "$tmp/libs/high/include/velmora/high/b.h"
bash "$rule" "$tmp" || { echo "FAIL: a relative include of the library itself or below was refused"; exit 1; }
printf '// one\n# include "../../high/include/velmora/high/b.h"\n' > "$tmp/libs/low/src/a.cpp"
refused "a relative include of a library above" 'libs/low/src/a.cpp:2: low includes velmora/high/, a library above it'
printf '#include "../../../apps/cli/src/main.h"\n' > "$tmp/libs/low/src/a.cpp"
refused "a relative include of the program" 'libs/low/src/a.cpp:1: low includes a file of the program'
bash "$rule" "$root" || { echo "FAIL: the tree breaks the include rule"; exit 1; }
echo ok
