#!/usr/bin/env bash
# Reads a table of JSON texts, well formed and damaged, with two velmora-cli
# binaries: MCP request lines (one `mcp` stream), command parameters (`run
# --cmd`), track presets (track.load_preset), session-data files
# (file.import_session_data) and clip-group files (file.import_clip_groups);
# compares every reply, message (with its line and column) and exit status,
# so that a change to the JSON readers can show it reads every text as before.
#   scripts/json_identity.sh OLD_CLI NEW_CLI [WORK_DIR]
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

# The files the program writes: the demo, a track preset, a clip group.
must "$new" run --demo --save demo.vmra
must "$new" run --demo --cmd 'track.save_preset={"path":"preset.json","track":"Kick"}'
must "$new" run --demo --cmd edit.select_all --cmd 'file.export_clip_groups={"path":"group"}'

must python3 - <<'EOF'
import json, random

def damaged(text, r, count):
    """The text cut short and with bytes replaced, at `count` places each."""
    out = []
    n = len(text)
    places = sorted(set([0, 1, n - 1, n // 2] + [r.randrange(max(n, 1)) for _ in range(count)]))
    for k in places:
        out.append(text[:k])
    for k in places:
        for c in r.sample([",", "]", "}", "[", "{", "\"", ":", "x", "1", "-", ".", " ", "\\", "\x01", "\udcff", "n"], 3):
            out.append(text[:k] + c + text[k + 1:])
    return out

def forms(value):
    """Hand-made damages of a JSON object."""
    text = json.dumps(value)
    compact = json.dumps(value, separators=(",", ":"))
    first = next(iter(value)) if isinstance(value, dict) and value else "x"
    return [
        text, compact, json.dumps(value, indent=2), json.dumps(value, sort_keys=True, indent=1),
        text + " ", text + " x", text + ",", "\ufeff" + text, "[" + text + "]", "",
        compact[:-1] + ',}', compact[:-1] + ',"%s":null}' % first, '{"%s":1,' % first + compact[1:],
        compact.replace(":", ": ", 3), compact.replace(",", " , ", 3), compact.replace("1", "1e400", 1),
        compact.replace("0", "-0", 1), compact.replace("1", "1.0", 1), compact.replace("\"", "'", 1),
        "[" * 200 + "]" * 200, "{\"a\":" * 130 + "1" + "}" * 130, '{"a":"\\ud800"}', '{"a":"\\u12"}',
        '{"a":"\x1b[31m"}', '{"a":"\udcc3"}', '{"a":tru}', '{"a":nul}', '{"a":01}', '{"a":1.}', '{"a":-}',
        '{"a" 1}', '{1:2}', '{"a":[1,]}', '{"a":[1 2]}',
    ]

r = random.Random(110)
cases = {}

demo = open("demo.vmra", encoding="utf-8").read()
cases["session"] = forms(json.loads(demo)) + damaged(demo, r, 40)
preset = open("preset.json", encoding="utf-8").read()
cases["preset"] = forms(json.loads(preset)) + damaged(preset, r, 40)

def nodes(v, path=()):
    """Every place within a value, the value itself first."""
    yield path
    items = v.items() if isinstance(v, dict) else enumerate(v) if isinstance(v, list) else []
    for k, e in items:
        yield from nodes(e, path + (k,))

def changed(v, path, change):
    v = json.loads(json.dumps(v))
    at = v
    for k in path[:-1]:
        at = at[k]
    change(at, path[-1])
    return json.dumps(v, indent=1)

# The preset's strip and instrument slot with one value of the wrong type or
# range, or one key dropped or given twice, at every place within them.
p = json.loads(preset)
p["instrument"] = dict(p["mixer"]["inserts"][0], plugin="sine_synth")
wrong = ["x", None, -1, 1.5, 256, 1e300, -0.0, [], {}, True, [1, 2], {"Bus": 1}, 18446744073709551616,
         "\u00e9" * 40, {"a": 1, "b": 2}]
for top in ("mixer", "instrument"):
    for path in nodes(p[top], (top,)):
        for w in r.sample(wrong, 4):
            cases["preset"].append(changed(p, path, lambda at, k: at.__setitem__(k, w)))
        if len(path) > 1 and isinstance(path[-1], str):
            cases["preset"].append(changed(p, path, lambda at, k: at.pop(k)))
compact = json.dumps(p, separators=(",", ":"))
cases["preset"] += [
    compact.replace('"mute":false', '"mute":1,"mute":false', 1),
    compact.replace('"mute":false', '"mute":false,"mute":1', 1),
    compact.replace('"mixer":', '"mixer":5,"mixer":', 1),
    compact[:-1] + ',"mixer":[]}',
    compact[:-1] + ',"instrument":{"plugin":7}}',
]
group = open("group.vmgrp", encoding="utf-8").read()
g = json.loads(group)
extra = []
def variant(change):
    v = json.loads(group)
    change(v)
    extra.append(json.dumps(v, indent=1))
variant(lambda v: v["lanes"][0][0].update({"unknown": {"deep": [[[[1]]]] * 3}}))
variant(lambda v: v["lanes"][0].__setitem__(0, list(v["lanes"][0][0].values())))
variant(lambda v: v["lanes"][0].__setitem__(0, list(v["lanes"][0][0].values())[:4]))
variant(lambda v: v["lanes"][0].__setitem__(0, list(v["lanes"][0][0].values()) + [1]))
variant(lambda v: v["lanes"][0][0].update({"fade_in": {"len": 1, "shape": {"Linear": None}}}))
variant(lambda v: v["lanes"][0][0].update({"fade_in": {"len": 1, "shape": "Square"}}))
variant(lambda v: v["lanes"][0][0].update({"gain_db": 0.1000000000000000055511151231257827}))
variant(lambda v: v["lanes"][0][0].update({"color": [1, 2]}))
variant(lambda v: v["lanes"][0][0].update({"content": {"Audio": [1, 0], "Midi": 1}}))
variant(lambda v: v.update({"audio": {"x1": "a"}}))
variant(lambda v: v.update({"audio": {"-1": "a"}}))
variant(lambda v: v.update({"audio": {"12x": "a"}}))
text = json.dumps(g)
extra.append(text.replace('"lanes"', '"version": 1, "lanes"', 1))
extra.append(text.replace('"name"', '"name": "a", "name"', 1))
cases["group"] = forms(g) + extra + damaged(group, r, 60)

for kind, texts in cases.items():
    for k, t in enumerate(texts):
        ext = {"session": "vmra", "preset": "json", "group": "vmgrp"}[kind]
        open("%s_%03d.%s" % (kind, k, ext), "wb").write(t.encode("utf-8", "surrogateescape")
                                                      if isinstance(t, str) else t)

# Command parameters, one per line: a command and its parameters' text.
params = []
for p in forms({"name": "Voice", "kind": "audio"}) + damaged('{"name":"Voice","kind":"audio"}', r, 12):
    params.append("track.new=" + p)
for p in forms({"name": "m", "at": 1000}) + damaged('{"name":"m","at":1000}', r, 12):
    params.append("markers.add=" + p)
for p in ['{"track":"Kick","value":-3.5}', '{"track":"Kick","value":1e999}', '{"track":"Kick","value":-0}',
          '{"track":"Kick","value":"x"}', '{"track":"Kick","value":-3.5,"value":2}', '{"track":"Kick"']:
    params.append("mix.volume=" + p)
open("params.txt", "w", encoding="utf-8", errors="surrogateescape").write(
    "\n".join(p.replace("\n", " ") for p in params) + "\n")

# MCP request lines: well formed, batches, and damaged.
good = [
    {"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"protocolVersion": "2024-11-05", "capabilities": {}, "clientInfo": {"name": "t", "version": "1"}}},
    {"jsonrpc": "2.0", "id": 2, "method": "ping"},
    {"jsonrpc": "2.0", "id": 3, "method": "tools/call", "params": {"name": "execute", "arguments": {"command": "track.new", "params": {"name": "A\u00e9\ud83c\udfb5"}}}},
    {"jsonrpc": "2.0", "id": 4, "method": "tools/call", "params": {"name": "execute", "arguments": {"command": "transport.locate", "params": {"at": 12345678901234567890}}}},
    {"jsonrpc": "2.0", "id": 5.5, "method": "ping"},
    {"jsonrpc": "2.0", "id": "s", "method": "nothing"},
]
lines = []
for v in good:
    lines.append(json.dumps(v, separators=(",", ":")))
lines.append(json.dumps(good[:3]))
lines.append("[]")
for v in good[2:4]:
    t = json.dumps(v)
    lines += [l for l in forms(v) if "\n" not in l]
    lines += [l for l in damaged(t, r, 25) if "\n" not in l]
open("mcp.in", "wb").write(("\n".join(lines) + "\n").encode("utf-8", "surrogateescape"))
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
            "$cli" run --demo --cmd "file.import_session_data={\"path\":\"$f\"}" 2>&1
            echo "exit $?"
        done
        for f in preset_*.json; do
            echo "== $f"
            "$cli" run --demo --cmd "track.load_preset={\"path\":\"$f\",\"track\":\"Bass\"}" 2>&1
            echo "exit $?"
        done
        for f in group_*.vmgrp; do
            echo "== $f"
            "$cli" run --demo --cmd "file.import_clip_groups={\"path\":\"$f\"}" 2>&1
            echo "exit $?"
        done
        while IFS= read -r line; do
            echo "== --cmd $line"
            "$cli" run --demo --cmd "$line" 2>&1
            echo "exit $?"
        done <params.txt
        echo "== mcp"
        timeout 600 "$cli" mcp --demo <mcp.in 2>&1
        echo "exit $?"
    } >"$dir/log"
    sed -i "s|$dir|DIR|g" "$dir/log"
    cd "$work" || exit 1
}

table "$old" "$work/old"
table "$new" "$work/new"
cd "$work" || exit 1
count=$(grep -c '^== ' old/log)
lines=$(wc -l <in/mcp.in)
if diff old/log new/log; then
    echo "$count runs and $lines MCP lines: replies, messages and exit statuses identical"
else
    echo "differences above"
    exit 1
fi
