#!/usr/bin/env bash
# Reads a table of numbers of many digits (whole parts, fractions, exponents,
# zeros ahead of them, both signs, out of range and cut short) with two
# velmora-cli binaries: as an edit value of a session file (`info`, and the
# value as `run --in --save` writes it back), a command's parameter (`script`),
# an MCP tools/call line, a clip's gain in a clip-group file and a track
# preset's volume (the value as `clip.inspect` and `track.inspect` show it);
# compares every reply, message (with its line and column) and exit status.
#   scripts/long_number_identity.sh OLD_CLI NEW_CLI [WORK_DIR]
# Needs python3.
set -uo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
work=$(realpath -m "${3:-$(mktemp -d)}")
if [[ $# -lt 3 ]]; then
    trap 'rc=$?; if [[ $rc -eq 0 ]]; then rm -rf "$work"; else echo "kept: $work"; fi' EXIT
fi
mkdir -p "$work/in"
cd "$work/in" || exit 1

must() {
    local said
    if ! said=$("$@" 2>&1); then
        printf 'could not make the cases: %s\n%s\n' "$*" "$said" >&2
        exit 1
    fi
}

must "$new" run --save empty.vmra
must "$new" run --demo --cmd 'track.save_preset={"path":"preset.json","track":"Bass"}'
must "$new" run --demo --cmd edit.select_all --cmd 'file.export_clip_groups={"path":"group"}'

must python3 - <<'EOF'
def digits(n):
    return "".join(str((k * 7919 + k // 13) % 10) for k in range(n)).replace("0", "1", 1) if n else ""

numbers = []
# About where a number is held whole (1,024 bytes) and well past it.
for n in (1000, 1030, 16384, 65536):
    z = "0" * n
    d = "1" + digits(n - 1)
    numbers += [
        d + "e-" + str(n - 1), "-" + d + "e-" + str(n - 2), d, "-" + d, d + ".5e-" + str(n),
        "1." + d, "-0." + d, "0." + z + "25e+" + str(n + 1), "0." + z + "1", "-0." + z,
        "1e-" + z + "1", "2.5E+" + z + "1", "1e+" + z + "400", "-1e" + z + "400", "1e-" + z + "400",
        "1e" + "9" * n, "1e-" + "9" * n, "1." + d + "e-" + z + "5", "1." + z + "e" + z,
        "1e-" + z + "x", "1." + d + ".", "1e+" + z, "-" + z, "1." + d + "e", "0" + d,
    ]
open("count", "w").write(str(len(numbers)))

session = open("empty.vmra").read()
preset = open("preset.json").read()
group = open("group.vmgrp").read()
mcp = []
for k, v in enumerate(numbers):
    open("session_%03d.vmra" % k, "w").write(session.replace('"values": {}', '"values": {"a": %s}' % v, 1))
    open("script_%03d.txt" % k, "w").write('view.zoom_set {"samples_per_px": %s}\n' % v)
    for name, text, key in (("preset_%03d.json", preset, "volume_db"), ("group_%03d.vmgrp", group, "gain_db")):
        at = text.find('"%s": ' % key) + len(key) + 4
        end = min(text.find(",", at), text.find("\n", at))
        open(name % k, "w").write(text[:at] + v + text[end:])
    mcp.append('{"jsonrpc":"2.0","id":%d,"method":"tools/call","params":{"name":"execute","arguments":'
               '{"command":"view.zoom_set","params":{"samples_per_px":%s}}}}' % (k, v))
open("mcp.in", "w").write("\n".join(mcp) + "\n")
EOF

table() {
    local cli=$1 dir=$2
    rm -rf "$dir"
    mkdir -p "$dir/home"
    cp -r "$work/in" "$dir/cwd"
    cd "$dir/cwd" || exit 1
    export HOME="$dir/home" CLAP_PATH=/nonexistent VST3_PATH=/nonexistent
    {
        for f in session_*.vmra; do
            echo "== $f"
            "$cli" info "$f" 2>&1
            echo "exit $?"
            "$cli" run --in "$f" --save again.vmra 2>&1
            echo "exit $?"
            [[ -f again.vmra ]] && grep -A1 '"values"' again.vmra
            rm -f again.vmra
        done
        for f in script_*.txt; do
            echo "== $f"
            "$cli" script "$f" 2>&1
            echo "exit $?"
        done
        for f in preset_*.json; do
            echo "== $f"
            "$cli" run --demo --cmd "track.load_preset={\"path\":\"$f\",\"track\":\"Bass\"}" \
                --cmd 'track.inspect={"track":"Bass"}' 2>&1
            echo "exit $?"
        done
        for f in group_*.vmgrp; do
            echo "== $f"
            "$cli" run --demo --cmd "file.import_clip_groups={\"path\":\"$f\"}" --cmd 'clip.inspect={"clip":39}' 2>&1
            echo "exit $?"
        done
        echo "== mcp"
        "$cli" mcp <mcp.in 2>&1
        echo "exit $?"
    } >"$dir/log"
    sed -i "s|$dir|DIR|g" "$dir/log"
    cd "$work" || exit 1
}

table "$old" "$work/old"
table "$new" "$work/new"
cd "$work" || exit 1
if diff old/log new/log >/dev/null; then
    echo "$(cat in/count) numbers, each in 5 readers: replies, values, messages and exit statuses identical"
else
    diff old/log new/log | cut -c1-300 | head -40
    echo "differences above"
    exit 1
fi
