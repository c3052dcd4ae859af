#!/usr/bin/env bash
# Compares what two velmora-cli binaries say of the catalogue: the listing, the
# details of every command, the parity report, the help of every subcommand,
# and the MCP server's list of tools.
#   scripts/catalog_identity.sh OLD_CLI NEW_CLI
set -uo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tell() {
    local cli=$1 out=$2
    mkdir -p "$out"
    "$cli" commands >"$out/commands" 2>&1
    "$cli" commands zoom >"$out/commands_zoom" 2>&1
    "$cli" parity >"$out/parity" 2>&1
    "$cli" --help >"$out/help" 2>&1
    for sub in info convert run script commands describe app mcp parity plugins; do
        "$cli" "$sub" --help >"$out/help_$sub" 2>&1
    done
    for id in $("$new" commands | awk '{print $1}'); do
        "$cli" describe "$id" >>"$out/describe" 2>&1
        echo "exit $?" >>"$out/describe"
    done
    printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}}' \
        '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
        '{"jsonrpc":"2.0","id":2,"method":"tools/list"}' | "$cli" mcp >"$out/mcp_tools" 2>&1
}
tell "$old" "$work/old"
tell "$new" "$work/new"
if [[ $(wc -l <"$work/new/commands") -lt 400 ]]; then
    echo "only $(wc -l <"$work/new/commands") commands listed"
    exit 1
fi
if diff -r "$work/old" "$work/new" >"$work/diff"; then
    echo "catalog_identity: identical ($(wc -l <"$work/new/commands") commands, $(wc -c <"$work/new/describe") bytes of details)"
else
    grep "^diff\|^Only" "$work/diff" || head -40 "$work/diff"
    echo "catalog_identity: DIFFERENT"
    exit 1
fi
