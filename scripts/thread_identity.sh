#!/usr/bin/env bash
# Bounces a table of generated sessions with two velmora-cli binaries and
# compares every output byte for byte (and every reply and exit status), so that
# a change to how the renderer runs can show it leaves bounces unchanged. The new
# binary runs twice: free, and pinned to one core (no worker threads).
#   scripts/thread_identity.sh OLD_CLI NEW_CLI [WORK_DIR]
# Needs sox. The sessions are made once per WORK_DIR, with the old binary.
set -uo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
work=${3:-$(mktemp -d)}
# A folder made here goes when the script ends, unless something differed.
if [[ $# -lt 3 ]]; then
    trap 'rc=$?; if [[ $rc -eq 0 ]]; then rm -rf "$work"; else echo "kept: $work"; fi' EXIT
fi
mkdir -p "$work/in" "$work/old" "$work/new" "$work/new1"
seconds=${BOUNCE_SECONDS:-20}

# Runs a step that makes the cases, quietly; when it fails, the script shows
# what it said and ends: a table without its cases proves nothing.
must() {
    local said
    if ! said=$("$@" 2>&1); then
        printf 'could not make the cases: %s\n%s\n' "$*" "$said" >&2
        exit 1
    fi
}

# Audio of track k: a tone of its own with a slow swell, mono or stereo.
tone() {
    local k=$1 ch=$2
    must sox -q -n -r 48000 -b 24 -c "$ch" "$work/in/t$k.wav" \
        synth "$seconds" sine $((40 + k * 29)) sine $((300 + k * 7)) tremolo 0.$((k % 9 + 1)) 60 gain -9
}

# A session of N tracks; with "routed", sends to a bus feeding an aux with a
# reverb, plug-ins on every track and a master with a limiter.
make_session() {
    local name=$1 n=$2 routed=$3
    local dir="$work/in/$name"
    [[ -e "$dir/$name.vmra" ]] && return
    local paths="" cmds=()
    for k in $(seq 1 "$n"); do
        [[ -e "$work/in/t$k.wav" ]] || tone "$k" $((k % 3 == 0 ? 2 : 1))
        paths+="${paths:+,}\"$work/in/t$k.wav\""
    done
    cmds+=(--cmd "file.import_audio={\"paths\":[$paths]}")
    for k in $(seq 1 "$n"); do
        cmds+=(--cmd "mix.volume={\"track\":\"t$k\",\"db\":-$((k % 7 + 3))}")
        cmds+=(--cmd "mix.pan={\"track\":\"t$k\",\"pan\":0.$((k % 10))}")
    done
    if [[ $routed == routed ]]; then
        cmds+=(--cmd 'mix.new_bus={"name":"FX"}' --cmd 'track.new={"kind":"aux","format":"stereo","name":"Verb"}')
        cmds+=(--cmd 'track.input={"tracks":["Verb"],"input":"FX"}')
        cmds+=(--cmd 'mix.insert={"track":"Verb","plugin":"plate_reverb"}')
        for k in $(seq 1 "$n"); do
            cmds+=(--cmd "mix.send={\"track\":\"t$k\",\"bus\":\"FX\",\"level_db\":-$((k % 5 + 6)),\"pre_fader\":$([[ $((k % 4)) == 0 ]] && echo true || echo false)}")
            case $((k % 3)) in
            0) cmds+=(--cmd "mix.insert={\"track\":\"t$k\",\"plugin\":\"eq_7band\"}") ;;
            1) cmds+=(--cmd "mix.insert={\"track\":\"t$k\",\"plugin\":\"compressor\"}") ;;
            2) cmds+=(--cmd "mix.insert={\"track\":\"t$k\",\"plugin\":\"saturator\"}") ;;
            esac
        done
        cmds+=(--cmd 'track.new={"kind":"master","format":"stereo","name":"Out"}')
        cmds+=(--cmd 'mix.insert={"track":"Out","plugin":"maximizer"}')
    fi
    mkdir -p "$dir"
    "$old" run "${cmds[@]}" --save "$dir/$name.vmra" >"$dir/made.log" 2>&1 || {
        echo "could not make $name (see $dir/made.log)"
        exit 1
    }
}

# The demo (audio, MIDI and instrument tracks, an aux, a master) with inserts
# of different latencies on tracks and the aux, pre- and post-fader sends,
# a limiter and volume automation on the master, and pan automation.
make_mixed() {
    local dir="$work/in/mixed"
    [[ -e "$dir/mixed.vmra" ]] && return
    local cmds=()
    local at
    for at in Kick:3 Keys:7 Verb:5; do
        cmds+=(--cmd "mix.insert={\"track\":\"${at%:*}\",\"plugin\":\"compressor\",\"slot\":4}")
        cmds+=(--cmd "mix.insert_param={\"track\":\"${at%:*}\",\"slot\":4,\"param\":\"lookahead\",\"value\":${at#*:}}")
    done
    cmds+=(--cmd 'mix.send={"track":"Bass","bus":"Verb","level_db":-8,"pre_fader":true}')
    cmds+=(--cmd 'mix.send={"track":"Lead","bus":"Verb","level_db":-10,"pre_fader":false}')
    cmds+=(--cmd 'mix.insert={"track":"Master","plugin":"maximizer","slot":4}')
    for at in 30000:-3 70001:-8 150000:0; do
        cmds+=(--cmd "automation.set_point={\"track\":\"Master\",\"param\":\"volume\",\"at\":${at%:*},\"value\":${at#*:}}")
    done
    cmds+=(--cmd 'automation.set_point={"track":"Bass","param":"pan","at":1000,"value":-0.7}')
    cmds+=(--cmd 'automation.set_point={"track":"Bass","param":"pan","at":90000,"value":0.6}')
    mkdir -p "$dir"
    "$old" run --demo "${cmds[@]}" --save "$dir/mixed.vmra" >"$dir/made.log" 2>&1 || {
        echo "could not make mixed (see $dir/made.log)"
        exit 1
    }
}

make_mixed
make_session plain16 16 plain
make_session routed16 16 routed
make_session plain64 64 plain
make_session routed64 64 routed

# name | session (demo or a made one) | start end | output file | normalized by command
cases=(
    "demo|demo|||demo.wav|"
    "demo_flac|demo|||demo.flac|"
    "demo_part|demo|1.5|7|demo_part.aif|"
    "plain16|plain16|||plain16.wav|"
    "routed16|routed16|||routed16.wav|"
    "plain64|plain64|||plain64.wav|"
    "routed64|routed64|||routed64.flac|"
    "routed64_norm|routed64|||routed64_norm.wav|normalize"
    "mixed|mixed|||mixed.wav|"
    "mixed_part|mixed|3.3|9.1|mixed_part.flac|"
)
fail=0
for c in "${cases[@]}"; do
    IFS='|' read -r name session start end out norm <<<"$c"
    for side in old new new1; do
        var=${side%1}
        bin=${!var}
        pin=()
        [[ $side == new1 ]] && pin=(taskset -c 0)
        dir="$work/$side"
        rm -f "$dir/$out"
        args=()
        if [[ $session == demo ]]; then args+=(--demo); else args+=(--in "$work/in/$session/$session.vmra"); fi
        if [[ -n $norm ]]; then
            args+=(--cmd "file.bounce_mix={\"path\":\"$dir/$out\",\"normalize\":true}")
        else
            [[ -n $start ]] && args+=(--start "$start" --end "$end")
            args+=(--bounce "$dir/$out")
        fi
        "${pin[@]}" "$bin" run "${args[@]}" >"$dir/$name.out" 2>"$dir/$name.err"
        echo $? >"$dir/$name.rc"
        sed -i "s|$dir|DIR|g" "$dir/$name.out" "$dir/$name.err"
    done
    for side in new new1; do
        if ! cmp -s "$work/old/$out" "$work/$side/$out"; then
            echo "DIFFERS: $name ($out, $side)"
            fail=1
        fi
        for f in out err rc; do
            if ! cmp -s "$work/old/$name.$f" "$work/$side/$name.$f"; then
                echo "DIFFERS: $name ($f, $side)"
                fail=1
            fi
        done
    done
    [[ -s "$work/old/$out" ]] || echo "no output: $name"
done
echo "$(ls "$work/new" | grep -c -v '\.\(out\|err\|rc\)$') outputs compared in $work"
exit $fail
