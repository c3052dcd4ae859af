#!/usr/bin/env bash
# Feeds one JSON-RPC batch line of N elements that are no requests (2,000,000
# unless -n says otherwise) to `velmora-cli mcp` of each binary given, and
# prints for each its peak resident size, the time it took and what it wrote:
# one line holding one array of N "invalid request" error replies.
#   scripts/mcp_batch_memory.sh [-n N] CLI...
# Needs python3 and /usr/bin/time.
set -euo pipefail
n=2000000
if [[ ${1:-} == -n ]]; then
    n=$2
    shift 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 -c 'import sys; n = int(sys.argv[1]); sys.stdout.write("[" + ",".join(["1"] * n) + "]\n")' "$n" \
    >"$work/batch.jsonl"
echo "batch of $n elements: $(stat -c %s "$work/batch.jsonl") bytes"
for cli in "$@"; do
    /usr/bin/time -f '%M %e' -o "$work/time" "$cli" mcp <"$work/batch.jsonl" >"$work/out" 2>"$work/err" || true
    read -r peak seconds <"$work/time"
    lines=$(wc -l <"$work/out")
    # Counted in pieces: the reply is one line far longer than grep holds.
    replies=$(python3 -c '
import sys
needle, count, carry = b"\"code\":-32600", 0, b""
with open(sys.argv[1], "rb") as f:
    while piece := f.read(1 << 20):
        chunk = carry + piece
        count += chunk.count(needle)
        carry = chunk[-(len(needle) - 1):]
print(count)' "$work/out")
    shape=no
    [[ $(head -c 1 "$work/out") == "[" && $(tail -c 2 "$work/out" | head -c 1) == "]" ]] && shape=yes
    echo "$cli: peak $((peak / 1024)) MiB, ${seconds} s; $lines line, $replies error replies, one array: $shape"
done
