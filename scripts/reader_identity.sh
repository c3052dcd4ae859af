#!/usr/bin/env bash
# Opens a table of session files, sessions that load and texts that are
# refused, with two velmora-cli binaries: `info` of each file, and each file
# opened and saved again; compares every message, exit status and saved file,
# so that a change to the session reader can show it reads every file as
# before.
#   scripts/reader_identity.sh OLD_CLI NEW_CLI [WORK_DIR]
# Needs python3.
set -uo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
work=${3:-$(mktemp -d)}
if [[ $# -lt 3 ]]; then
    trap 'rc=$?; if [[ $rc -eq 0 ]]; then rm -rf "$work"; else echo "kept: $work"; fi' EXIT
fi
mkdir -p "$work/in"
cd "$work/in" || exit 1

# Runs a step that makes the cases, quietly; when it fails, the script shows
# what it said and ends: a table without its cases proves nothing.
must() {
    local said
    if ! said=$("$@" 2>&1); then
        printf 'could not make the cases: %s\n%s\n' "$*" "$said" >&2
        exit 1
    fi
}

# Sessions the program writes: the demo, and the demo changed by commands.
must "$new" run --demo --save demo.vmra
must "$new" run --save new.vmra
must "$new" run --demo --cmd track.new --cmd 'markers.add={"name":"m"}' --cmd edit.select_all \
    --save changed.vmra

# Texts written here: the demo's keys reordered, given twice, in the array
# form, with values of the wrong kind, repeated ids, long strings.
must python3 - <<'EOF'
import json, copy, random
demo = json.load(open("demo.vmra"))
def write(name, text):
    open(name, "w").write(text)
def compact(v):
    return json.dumps(v, separators=(",", ":"))
write("compact.vmra", compact(demo))
write("sorted.vmra", json.dumps(demo, sort_keys=True, indent=1))
write("reversed.vmra", "{" + ",".join(json.dumps(k) + ":" + compact(v) for k, v in reversed(list(demo.items()))) + "}")
# A key given twice: the first value is wrong, the last one counts.
text = compact(demo)
write("twice.vmra", '{"tracks": 5, "sample_rate": "x", ' + text[1:])
write("twice_wrong.vmra", text[:-1] + ', "sample_rate": "x"}')
# Tracks in the array form where the object form is written.
t = demo["tracks"][0]
arr = copy.deepcopy(demo)
arr["tracks"][0] = list(t.values())
write("track_array.vmra", compact(arr))
short = copy.deepcopy(demo)
short["tracks"][0] = list(t.values())[:5]
write("track_short.vmra", compact(short))
for key, value in [("sample_rate", "48000"), ("sample_rate", -1), ("sample_rate", 1.5), ("bit_depth", "int24"),
                   ("bit_depth", {"Int24": None, "Int16": None}), ("frame_rate", {"Fps30": 1}), ("tracks", {}),
                   ("next_id", 18446744073709551615), ("markers", [[1, 1]]), ("edit", [])]:
    bad = copy.deepcopy(demo)
    bad[key] = value
    write("bad_%s_%s.vmra" % (key, abs(hash(json.dumps(value))) % 1000), compact(bad))
# Ids held twice, in each kind, and after the repair.
for kind in ["tracks", "sources", "markers"]:
    if len(demo[kind]) > 0:
        dup = copy.deepcopy(demo)
        dup[kind].append(copy.deepcopy(dup[kind][0]))
        write("dup_%s.vmra" % kind, compact(dup))
dup = copy.deepcopy(demo)
clips = dup["tracks"][0]["playlists"][0]["clips"]
if clips:
    clips.append(copy.deepcopy(clips[0]))
    write("dup_clip.vmra", compact(dup))
    zero = copy.deepcopy(dup)
    zero["tracks"][0]["playlists"][0]["clips"][-1]["length"] = 0
    write("dup_clip_dropped.vmra", compact(zero))
# Many tracks: read once to check it, once to hold it.
many = copy.deepcopy(demo)
base = max(t["id"] for t in demo["tracks"]) + 1000000
for k in range(20000):
    t = copy.deepcopy(demo["tracks"][k % len(demo["tracks"])])
    t["id"] = base + k
    for p in t["playlists"]:
        for c in p["clips"]:
            c["id"] = base * 2 + k * 1000 + c["id"] % 1000
    many["tracks"].append(t)
many["next_id"] = base * 3
write("many.vmra", json.dumps(many, indent=2))
many["tracks"].append(copy.deepcopy(many["tracks"][-1]))
write("many_dup.vmra", json.dumps(many, indent=2))
# Maps: many refused entries, entries given again, long keys, a bad entry at
# the end; the largest keep more failures than a map holds, so are read again.
new = json.load(open("new.vmra"))
def with_map(name, where, body):
    text = compact(new)
    key = '"%s":{}' % where
    write(name, text.replace(key, '"%s":{%s}' % (where, body), 1))
def entries(value, count, prefix="k", step=37):
    return ",".join('"%s%d":%s' % (prefix, (k * step) % count, value) for k in range(count))
note = '{"notes":[],"ctrls":[]}'
with_map("map_keys_refused.vmra", "midi_originals", entries("0", 3000))
with_map("map_values_refused.vmra", "midi_originals", entries("0", 3000, ""))
with_map("map_values_read_again.vmra", "midi_originals", entries("0", 3000, "") + "," + entries(note, 2990, ""))
with_map("names_refused.vmra", "auto_names", entries("[]", 3000, ""))
with_map("names_bad_end.vmra", "auto_names", entries('["a",1,1,""]', 3000, "") + ',"0":5')
with_map("values_refused.vmra", "values", entries('"x"', 3000))
with_map("values_read_again.vmra", "values", entries('"x"', 200000) + "," + entries("1", 200000) + ',"zz":[]')
with_map("values_all_read.vmra", "values", entries('"x"', 200000) + "," + entries("1", 200000))
with_map("values_read.vmra", "values", entries("0.5", 3000))
# Keys in a random order, some given again in another, some refused there.
r = random.Random(7)
keys = list(range(50000))
r.shuffle(keys)
again = keys[:]
r.shuffle(again)
def given(value, ks):
    return ",".join('"k%d":%s' % (k, value) for k in ks)
with_map("values_random_twice.vmra", "values", given("1", keys) + "," + given("2", again[::2]))
with_map("values_random_refused.vmra", "values",
         given("1", keys) + "," + given('"x"', again[::97]) + "," + given("2", again[::194]))
digits = "7" * 6000
for n, key in enumerate([digits, "1." + digits, "-" + digits, "0" + digits, digits + "x", digits + " ",
                         "\\u0031" * 3000 + "e5", digits + "\\n1"]):
    with_map("long_id_%d.vmra" % n, "auto_names", '"%s":1,"5":2' % key)
    with_map("long_original_%d.vmra" % n, "midi_originals", '"%s":1' % key)
a = "a" * 6000
with_map("long_value_keys.vmra", "values", '"%sb":"x","%sa":[],"%s\\u0062":3' % (a, a, a))
with_map("long_value_key.vmra", "values", '"%s":1.5,"%s":2' % (a * 100, a * 100))
# Random sessions that load: the demo with random maps (automatic names
# that clips refer to, kept MIDI sequences, named edit values, plug-in
# parameters), random texts and keys of any length, keys in random order; two
# of them longer than a session held before it is checked.
def rtext(r, longest):
    alphabet = "abcXYZ 09_-\"\\\n\t\u00e9\u20ac\U0001f3b5/"
    n = r.choice([0, 1, 3, 12, 40, r.randint(0, longest)])
    return "".join(r.choice(alphabet) for _ in range(n))
def rnumber(r):
    return r.choice([0, 1, -1, 0.5, 1e300, -2.5e-7, r.randint(-10**6, 10**6), r.random() * 1000])
def shuffled(r, d):
    items = list(d.items())
    r.shuffle(items)
    return dict(items)
for seed in range(24):
    r = random.Random(seed)
    s = copy.deepcopy(demo)
    big = seed in (5, 17)
    clips = [c for t in s["tracks"] for p in t["playlists"] for c in p["clips"]]
    for c in clips:
        if r.random() < 0.6:
            an = r.randint(1, 10**12)
            c["auto_name"] = an
            s["auto_names"][str(an)] = {"name": rtext(r, 300), "number": r.randint(0, 999), "zeros": r.randint(0, 12),
                                        "suffix": rtext(r, 40), "id": an}
        if r.random() < 0.4:
            s["midi_originals"][str(c["id"])] = {"notes": [{"pitch": r.randint(0, 127), "velocity": 100,
                "release_velocity": 64, "channel": 0, "start": r.randint(-5, 10**6), "length": r.randint(1, 5000)}
                for _ in range(r.randint(0, 5))], "ctrls": []}
    count = 400000 if big else r.randint(0, 300)
    s["edit"]["values"] = {rtext(r, 5000 if r.random() < 0.05 else 20) + str(k): rnumber(r) for k in range(count)}
    for t in s["tracks"]:
        for i in t["mixer"]["inserts"]:
            if i:
                for k in range(r.randint(0, 30)):
                    i["params"][rtext(r, 6000 if r.random() < 0.05 else 16) + str(k)] = rnumber(r)
                i["params"] = shuffled(r, i["params"])
    s["name"] = rtext(r, 400)
    s["comments"] = rtext(r, 9000)
    s["auto_names"] = shuffled(r, s["auto_names"])
    s["midi_originals"] = shuffled(r, s["midi_originals"])
    s = shuffled(r, s)
    write("random_%02d.vmra" % seed, json.dumps(s, indent=r.choice([None, 1, 2]), ensure_ascii=r.random() < 0.5))
EOF

table() {
    local cli=$1 dir=$2
    rm -rf "$dir"
    mkdir -p "$dir"
    for f in "$work"/in/*.vmra; do
        local name
        name=$(basename "$f" .vmra)
        {
            echo "== info $name"
            "$cli" info "$f" 2>&1
            echo "exit $?"
            echo "== save $name"
            "$cli" run --in "$f" --save "$dir/$name.saved.vmra" 2>&1
            echo "exit $?"
        } >>"$dir/log"
    done
    sed -i "s|$dir|DIR|g" "$dir/log"
}

table "$old" "$work/old"
table "$new" "$work/new"
cd "$work" || exit 1
files=$(find old -name '*.saved.vmra' | wc -l)
inputs=$(ls in/*.vmra | wc -l)
if diff -r old new; then
    echo "$inputs session files: messages, exit statuses and $files saved files identical"
else
    echo "differences above"
    exit 1
fi
