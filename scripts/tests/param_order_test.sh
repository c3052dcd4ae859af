#!/usr/bin/env bash
# Runs the render digest of the built-in processors as built (NORMAL) and with
# every parameter table backwards (REVERSED): the tables' orders must differ,
# and every processor must render the same samples.
#   scripts/tests/param_order_test.sh NORMAL REVERSED
set -uo pipefail
normal=$1
reversed=$2
if cmp -s <("$normal" --order) <("$reversed" --order); then
    echo "the reversed build lists its parameters in the same order"
    exit 1
fi
said=$(diff <("$normal") <("$reversed")) || {
    printf 'processors that render otherwise with their tables reversed:\n%s\n' "$said"
    exit 1
}
echo "$("$normal" | wc -l) processors render alike with their tables reversed"
