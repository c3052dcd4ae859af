#!/usr/bin/env bash
# Compiles a file that the compiler must refuse in each of its cases: once
# with no case, which must compile, then once with -DVELMORA_CASE=N for each
# line "// case N: PATTERN" of the file, which must fail with a message that
# matches PATTERN (an extended regular expression). Syntax only: nothing is
# generated.
#   scripts/tests/compile_fail_test.sh FILE COMPILER [COMPILER FLAGS...]
set -uo pipefail
file=$1
shift
said=$("$@" -fsyntax-only -DVELMORA_CASE=0 "$file" 2>&1) || {
    printf 'the file does not compile without a case:\n%s\n' "$said"
    exit 1
}
cases=$(grep -E '^// case [0-9]+: ' "$file")
[[ -n "$cases" ]] || { echo "no cases in $file"; exit 1; }
failed=0
while IFS= read -r line; do
    n=$(sed -E 's|^// case ([0-9]+): .*|\1|' <<<"$line")
    pattern=$(sed -E 's|^// case [0-9]+: ||' <<<"$line")
    if said=$("$@" -fsyntax-only -DVELMORA_CASE="$n" "$file" 2>&1); then
        echo "case $n compiles, but must not"
        failed=1
    elif ! grep -Eq -- "$pattern" <<<"$said"; then
        printf 'case %s fails, but not with /%s/:\n%s\n' "$n" "$pattern" "$(head -c 4000 <<<"$said")"
        failed=1
    else
        echo "case $n refused"
    fi
done <<<"$cases"
exit $failed
