#!/usr/bin/env bash
# Runs every catalogue command with two velmora-cli binaries and compares what
# they print and how they exit: once through `run` on the demo session (each
# command with empty parameters, then the session report), and once through
# one `mcp` stream that runs every command with empty and with null
# parameters. A change to the command boundary or to its messages can show so
# that it leaves the answers to well-formed calls unchanged.
#   scripts/command_identity.sh OLD_CLI NEW_CLI [WORK_DIR]
# Run again on the same WORK_DIR, it keeps the old binary's outputs.
set -uo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
work=${3:-$(mktemp -d)}
if [[ $# -lt 3 ]]; then
    trap 'rc=$?; if [[ $rc -eq 0 ]]; then rm -rf "$work"; else echo "kept: $work"; fi' EXIT
fi
mkdir -p "$work"
ids=$("$new" commands | awk '$1 ~ /\./ {print $1}')
count=$(wc -w <<<"$ids")
[[ $count -gt 400 ]] || { echo "only $count command ids listed"; exit 1; }

# One folder per binary and command: commands that write files write them there.
run_all() {
    local cli=$1 out=$2
    mkdir -p "$out/home"
    for id in $ids; do
        mkdir -p "$out/cwd/$id"
        (cd "$out/cwd/$id" && HOME="$out/home" CLAP_PATH=/nonexistent VST3_PATH=/nonexistent \
            timeout 60 "$cli" run --demo --cmd "$id" --inspect --compact >"$out/$id.out" 2>"$out/$id.err"
        echo "exit $?" >>"$out/$id.err")
    done
    {
        n=0
        for id in $ids; do
            for params in '{}' 'null'; do
                n=$((n + 1))
                printf '{"jsonrpc":"2.0","id":%d,"method":"tools/call","params":{"name":"execute","arguments":{"command":"%s","params":%s}}}\n' \
                    "$n" "$id" "$params"
            done
        done
    } >"$out/mcp.in"
    mkdir -p "$out/cwd/mcp"
    (cd "$out/cwd/mcp" && HOME="$out/home" CLAP_PATH=/nonexistent VST3_PATH=/nonexistent \
        timeout 600 "$cli" mcp --demo <"$out/mcp.in" >"$out/mcp.out" 2>"$out/mcp.err")
    echo "exit $?" >>"$out/mcp.err"
}

[[ -e "$work/old/mcp.err" ]] || run_all "$old" "$work/old"
rm -rf "$work/new"
run_all "$new" "$work/new"
differ=0
for f in $(cd "$work/old" && ls *.out *.err); do
    if ! cmp -s "$work/old/$f" "$work/new/$f"; then
        echo "differs: $f"
        differ=1
    fi
done
echo "$count commands compared through run and mcp"
exit $differ
