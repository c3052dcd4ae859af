#!/usr/bin/env bash
# Bounces a table of stateful sessions with two velmora-cli binaries (every
# built-in processor on a track, sends to an aux, pre-fader ones among them,
# automation of their parameters, the demo's instruments, muted, soloed and
# VCA-muted tracks, sessions of one to sixteen tracks) whole, by range and as
# stems, and compares every file they write byte for byte, with the replies
# and exit statuses, so that a change to how processors, silenced tracks or
# stems are rendered can show it leaves the outputs unchanged.
#   scripts/processor_identity.sh OLD_CLI NEW_CLI [WORK_DIR]
# Needs sox. Prints one line per case and exits 1 when any case differs.
set -uo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
work=$(realpath -m "${3:-$(mktemp -d)}")
# A folder made here goes when the script ends, unless something differed.
if [[ $# -lt 3 ]]; then
    trap 'rc=$?; if [[ $rc -eq 0 ]]; then rm -rf "$work"; else echo "kept: $work"; fi' EXIT
fi
mkdir -p "$work/in" "$work/old" "$work/new"
seconds=${BOUNCE_SECONDS:-8}

# Runs a step that makes the cases, quietly; when it fails, the script shows
# what it said and ends: a table without its cases proves nothing.
must() {
    local said
    if ! said=$("$@" 2>&1); then
        printf 'could not make the cases: %s\n%s\n' "$*" "$said" >&2
        exit 1
    fi
}

# Audio of track k: tones with a swell and a burst of noise, mono or stereo.
for k in $(seq 1 16); do
    f="$work/in/t$k.wav"
    [[ -e $f ]] && continue
    must sox -q -n -r 48000 -b 24 -c $((k % 3 == 0 ? 1 : 2)) "$f" \
        synth "$seconds" sine $((50 + k * 31)) sine $((400 + k * 13)) tremolo 0.$((k % 9 + 1)) 70 gain -8 \
        pad 0 0.3
done
paths() { # first N files as a JSON list
    local list=""
    for k in $(seq 1 "$1"); do list+="${list:+,}\"$work/in/t$k.wav\""; done
    echo "[$list]"
}
import() { printf -- '--cmd file.import_audio={"paths":%s}' "$(paths "$1")"; }
# Tracks are named: a number k is the imported track "tk", a word the track of that name.
names() { # comma-separated tracks as a JSON list's members
    local list="" t
    for t in ${1//,/ }; do
        [[ $t =~ ^[0-9]+$ ]] && t="t$t"
        list+="${list:+,}\"$t\""
    done
    echo "$list"
}
insert() { # track slot plugin
    printf -- '--cmd mix.insert={"tracks":[%s],"slot":%s,"plugin":"%s"}' "$(names "$1")" "$2" "$3"
}
param() { # track slot param value
    printf -- '--cmd mix.insert_param={"track":%s,"slot":%s,"param":"%s","value":%s}' "$(names "$1")" "$2" "$3" "$4"
}
point() { # track param at value
    printf -- '--cmd automation.set_point={"track":%s,"param":"%s","at":%s,"value":%s}' "$(names "$1")" "$2" "$3" "$4"
}
switch() { # command tracks value
    printf -- '--cmd mix.%s={"tracks":[%s],"value":%s}' "$1" "$(names "$2")" "$3"
}
send() { # track level pre_fader
    printf -- '--cmd mix.send={"tracks":[%s],"bus":"FX","level_db":%s,"pre_fader":%s}' "$(names "$1")" "$2" "$3"
}
stems() { # extra JSON members
    printf -- '--cmd file.bounce_stems={"dir":"stems"%s}' "${1:+,$1}"
}

# Nine tracks holding every built-in processor, three a track, in the order
# of the catalogue; an aux with a plate reverb fed by every track (two sends
# pre-fader); parameters, a send level and a volume automated inside blocks.
processors=(eq_1band eq_7band compressor expander_gate de_esser maximizer channel_strip room_reverb
            plate_reverb mod_delay auto_pan chorus flanger phaser ring_mod saturator lofi rectifier
            subharmonic pitch_shifter time_shift gain trim invert dc_offset_removal signal_generator dither)
every="$(import 9)"
for i in "${!processors[@]}"; do
    every+=" $(insert $((i / 3 + 1)) $((i % 3)) "${processors[$i]}")"
done
every+=' --cmd mix.new_bus={"name":"FX","format":"stereo"}'
every+=' --cmd track.new={"kind":"aux","format":"stereo","name":"Verb"}'
every+=' --cmd track.input={"tracks":["Verb"],"input":"FX"}'
every+=" --cmd mix.insert={\"tracks\":[\"Verb\"],\"slot\":0,\"plugin\":\"plate_reverb\"}"
for k in $(seq 1 9); do
    every+=" $(send "$k" -$((k % 5 + 6)) $([[ $((k % 4)) == 0 ]] && echo true || echo false))"
done
every+=" $(param 1 1 mid_gain 6) $(param 1 1 hpf_on 1) $(param 1 2 threshold -30)"
every+=" $(point 1 plugin:1:mid_gain 1000 -9) $(point 1 plugin:1:mid_gain 150000 9)"
every+=" $(point 1 plugin:2:threshold 5000 -40) $(point 1 plugin:2:threshold 90000 -10)"
every+=" $(point 4 plugin:2:mix 3000 0) $(point 4 plugin:2:mix 200000 100)"
every+=" $(point 8 plugin:0:gain 100 -12) $(point 8 plugin:0:gain 250000 6)"
every+=" $(point 2 send_a_level 20000 -30) $(point 2 send_a_level 120000 0)"
every+=" $(point 5 volume 7000 -20) $(point 5 volume 170000 0)"

plain() { # N tracks, at faders and pans of their own
    local a
    a="$(import "$1")"
    for k in $(seq 1 "$1"); do
        a+=" --cmd mix.volume={\"tracks\":[\"t$k\"],\"db\":-$((k % 7 + 3))}"
        a+=" --cmd mix.pan={\"tracks\":[\"t$k\"],\"pan\":0.$((k % 10))}"
    done
    echo "$a"
}
all_but_one() { # of N, every track muted but the first
    local a="" k
    for k in $(seq 2 "$1"); do a+="${a:+,}$k"; done
    echo "$a"
}
eqcomp="$(plain 4)"
for k in 1 2 3 4; do eqcomp+=" $(insert $k 0 eq_7band) $(insert $k 1 compressor) $(param $k 0 mid_gain 4)"; done

# Compressors of every shape: hard and wide knees, ratio 1, the limiter with
# the shortest release, a side-chain filter, and a threshold and mix that move.
comps="$(plain 4)"
for k in 1 2 3 4; do comps+=" $(insert $k 0 compressor)"; done
comps+=" $(param 1 0 knee 0) $(param 1 0 threshold -35) $(param 2 0 knee 24) $(param 2 0 threshold -50)"
comps+=" $(param 3 0 ratio 1) $(param 4 0 limiter 1) $(param 4 0 release 5) $(param 4 0 threshold -12)"
comps+=" $(param 2 0 sc_hpf_on 1) $(param 2 0 sc_hpf_freq 400) $(param 1 0 makeup 6)"
comps+=" $(point 1 plugin:0:threshold 20000 -60) $(point 1 plugin:0:threshold 200000 0)"
comps+=" $(point 3 plugin:0:mix 10000 20) $(point 3 plugin:0:mix 300000 100)"

# Gates and a channel strip gating: ratio 1, a shallow expander without hold,
# a threshold at full scale, and a threshold that moves through the signal.
gates="$(plain 4)"
for k in 1 2 3; do gates+=" $(insert $k 0 expander_gate)"; done
gates+=" $(insert 4 0 channel_strip) $(param 4 0 gate_on 1) $(param 4 0 comp_on 1) $(param 4 0 gate_threshold -20)"
gates+=" $(param 1 0 ratio 1) $(param 2 0 ratio 2) $(param 2 0 range 20) $(param 2 0 hold 0) $(param 3 0 threshold 0)"
gates+=" $(point 2 plugin:0:threshold 10000 -60) $(point 2 plugin:0:threshold 300000 -5)"

# Reverbs of one, two and six channels: a plate on a stereo track, a room on a
# mono one, and a room on a 5.1 aux both send to, their size, pre-delay,
# width, mix and diffusion moving.
verbs="$(import 3) --cmd setup.main_format={\"format\":\"5.1\"}"
verbs+=' --cmd mix.new_bus={"name":"FX","format":"5.1"}'
verbs+=' --cmd track.new={"kind":"aux","format":"5.1","name":"Verb"}'
verbs+=' --cmd track.input={"tracks":["Verb"],"input":"FX"}'
verbs+=" $(insert Verb 0 room_reverb) $(insert 1 0 plate_reverb) $(insert 3 0 room_reverb)"
verbs+=" $(send 1 -3 false) $(send 3 -6 true) $(param 1 0 diffusion 100) $(param 3 0 pre_delay 0)"
verbs+=" $(point 1 plugin:0:size 1000 0) $(point 1 plugin:0:size 200000 100)"
verbs+=" $(point 1 plugin:0:width 100 0) $(point 1 plugin:0:width 100000 100)"
verbs+=" $(point 3 plugin:0:pre_delay 3000 0) $(point 3 plugin:0:pre_delay 150000 200)"
verbs+=" $(point Verb plugin:0:mix 100 0) $(point Verb plugin:0:mix 250000 100)"
verbs+=" $(point Verb plugin:0:diffusion 100 0) $(point Verb plugin:0:diffusion 250000 100)"

range='--start 1.3 --end 6.1'
stem_range='"start":"0:01.300","end":"0:06.100"'
# name|run arguments (split on spaces; no argument holds one)
cases=(
    "every processor|$every"
    "every processor, from 1.3 s to 6.1 s|$every $range"
    "every processor, stems|$every $(stems)"
    "every processor, stems of a range|$every $(stems "$stem_range")"
    "every processor, two muted|$every $(switch mute 2,5 true)"
    "every processor, two muted, stems|$every $(switch mute 2,5 true) $(stems)"
    "every processor, a pre-fader sender muted|$every $(switch mute 4,8 true) $range"
    "every processor, one soloed|$every $(switch solo 3 true)"
    "every processor, one soloed and one solo-safe|$every $(switch solo 3 true) $(switch solo_safe 7 true) $range"
    "every processor, aux muted|$every $(switch mute Verb true)"
    "every processor, a mute lane beside a mute|$every $(switch mute 6 true) $(point 7 mute 40000 1) $(point 7 mute 90000 0)"
    "every processor, muted under a VCA|$every --cmd track.new={\"kind\":\"vca\",\"name\":\"V\"} --cmd track.vca={\"tracks\":[$(names 1,2,3)],\"vca\":\"V\"} $(switch mute V true)"
    "reverbs of one, two and six channels|$verbs"
    "reverbs of one, two and six channels, from 1.3 s to 6.1 s|$verbs $range"
    "reverbs of one, two and six channels, stems of a range|$verbs $(stems "$stem_range")"
    "EQ and compressor|$eqcomp"
    "EQ and compressor, one muted, stems|$eqcomp $(switch mute 2 true) $(stems)"
    "muted compressor looking ahead|$eqcomp $(param 3 1 lookahead 5) $(switch mute 3 true)"
    "compressors of every shape|$comps"
    "compressors of every shape, from 1.3 s to 6.1 s|$comps $range"
    "gates of every shape|$gates"
    "muted track with a louder clip|$(plain 3) --cmd clip.gain={\"tracks\":[$(names 2)],\"db\":6} $(switch mute 2 true)"
    "one track|$(plain 1)"
    "one track, from 1.3 s|$(plain 1) $range"
    "two tracks|$(plain 2)"
    "three tracks|$(plain 3)"
    "three tracks, one muted|$(plain 3) $(switch mute 2 true)"
    "four tracks|$(plain 4)"
    "sixteen tracks, fifteen muted|$(plain 16) $(switch mute "$(all_but_one 16)" true)"
    "sixteen tracks, one soloed|$(plain 16) $(switch solo 9 true) $range"
    "sixteen tracks, stems|$(plain 16) $(stems)"
    "sixteen tracks, stems of a range as FLAC|$(plain 16) $(stems "$stem_range,\"format\":\"flac\"")"
    "every track muted|$(plain 4) $(switch mute 1,2,3,4 true)"
    "demo|--demo"
    "demo, from 2 s to 5 s|--demo --start 2 --end 5"
    "demo stems|--demo $(stems)"
    "demo stems of a range|--demo $(stems '"start":"0:10","end":"0:14.5"')"
    "demo, keys and kick muted|--demo $(switch mute Keys,Kick true)"
    "demo, lead soloed|--demo $(switch solo Lead true)"
    "demo, verb soloed|--demo $(switch solo Verb true) --start 20 --end 26"
)
status=0
for entry in "${cases[@]}"; do
    name=${entry%%|*}
    read -r -a args <<<"${entry#*|}"
    own=(--bounce x.wav)
    [[ $entry == *file.bounce_stems* ]] && own=()
    for side in old new; do
        cli=${!side}
        (cd "$work/$side" && rm -rf x.wav stems case && mkdir case &&
         "$cli" run "${args[@]}" "${own[@]}" >case/out.txt 2>&1
         echo "exit $?" >>case/out.txt; mv -f x.wav case/ 2>/dev/null; mv -f stems case/ 2>/dev/null; true)
    done
    if ! grep -qx "exit 0" "$work/new/case/out.txt"; then
        echo "FAILS    $name"
        sed 's/^/    /' "$work/new/case/out.txt" | tail -3
        status=1
    elif diff -r "$work/old/case" "$work/new/case" >/dev/null; then
        echo "same     $name ($(find "$work/new/case" -type f | wc -l) files)"
    else
        echo "DIFFERS  $name"
        status=1
    fi
done
exit $status
