#!/usr/bin/env bash
# Bounces a table of sessions with two velmora-cli binaries and compares every
# file byte for byte, with the replies and exit statuses, so that a change to
# the renderer can show it leaves those bounces unchanged.
#   scripts/bounce_identity.sh OLD_CLI NEW_CLI [WORK_DIR]
# Automated sessions keep their lanes' points on the edges of the render's
# blocks of 1024 frames (1023/1024, ...; 700 + 1024k - 1 / 700 + 1024k for the
# bounce from 700 samples); one lane holds a single point, a level that never
# moves. The lanes of built-in plug-ins' parameters move inside blocks as
# well: a change to how hosted plug-ins get their values leaves them alone.
# The demo's own pad lane has points inside blocks, so its whole
# bounce is expected to differ after a change to how faders follow lanes; the
# same demo with that lane cleared only after a change to how clip fades are
# drawn (a demo clip fades out). A case that bounces with its own
# file.bounce_mix writes x.wav (or x.aif, x.flac) itself. Prints one line per
# case and exits 1 when any case differs. Needs python3.
set -uo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
work=$(realpath -m "${3:-$(mktemp -d)}")
# A folder made here goes when the script ends, unless something differed.
if [[ $# -lt 3 ]]; then
    trap 'rc=$?; if [[ $rc -eq 0 ]]; then rm -rf "$work"; else echo "kept: $work"; fi' EXIT
fi
mkdir -p "$work/old" "$work/new"

# Runs a step that makes the cases, quietly; when it fails, the script shows
# what it said and ends: a table without its cases proves nothing.
must() {
    local said
    if ! said=$("$@" 2>&1); then
        printf 'could not make the cases: %s\n%s\n' "$*" "$said" >&2
        exit 1
    fi
}

# Three seconds of a 32-bit float sine with NaN and infinite samples strewn in.
must python3 - "$work/nonfinite.wav" <<'PY'
import math, struct, sys
n = 48000 * 3
s = [0.5 * math.sin(2 * math.pi * 440 * i / 48000) for i in range(n)]
for i in range(1000, n, 7919):
    s[i] = float('nan')
for i in range(3000, n, 15013):
    s[i] = float('inf')
for i in range(5000, n, 20011):
    s[i] = float('-inf')
data = struct.pack('<%df' % n, *s)
fmt = struct.pack('<HHIIHH', 3, 1, 48000, 48000 * 4, 4, 32)
body = b'WAVE' + b'fmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(data)) + data
open(sys.argv[1], 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
PY

two='--cmd track.new={"kind":"audio","count":2,"format":"stereo"}'
mono='--cmd track.new={"kind":"audio","format":"mono"}'
tone='--cmd offline.process={"process":"signal_generator","start":0,"end":96000}'
master='--cmd track.new={"kind":"master","format":"stereo"}'
vca='--cmd track.new={"kind":"vca"} --cmd track.vca={"tracks":[1,2],"vca":7}'
point() { # track param at value
    printf -- '--cmd automation.set_point={"track":%s,"param":"%s","at":%s,"value":%s}' "$1" "$2" "$3" "$4"
}
mix() { # file.bounce_mix to x.EXT with extra JSON members
    printf -- '--cmd file.bounce_mix={"path":"x.%s"%s}' "$1" "${2:+,$2}"
}
surround='--cmd mix.surround_pan={"tracks":[1],"x":0.3,"y":-0.8} --cmd mix.surround_pan={"tracks":[2],"x":-0.6,"y":0.2}'
long_tone='--cmd offline.process={"process":"signal_generator","start":0,"end":9600000}'
edges() { # track param: steps and a ramp from block edge to block edge
    echo "$(point "$1" "$2" 1023 -3) $(point "$1" "$2" 1024 -9) $(point "$1" "$2" 10239 -9)" \
        "$(point "$1" "$2" 10240 0) $(point "$1" "$2" 40959 -20) $(point "$1" "$2" 40960 2)"
}

# name|run arguments (split on spaces; no argument holds one)
cases=(
    "demo|--demo"
    "demo, the pad's volume lane cleared|--demo --cmd automation.clear={\"track\":\"Pad\",\"param\":\"volume\"}"
    "demo range|--demo --start 2 --end 5"
    "demo range as FLAC|--demo --start 20 --end 24"
    "plain|$two $tone"
    "mono and stereo, static faders|$two $mono $tone --cmd mix.volume={\"tracks\":[1],\"db\":-6} $master"
    "track volume on edges|$two $tone $(edges 1 volume)"
    "trim on edges|$two $tone $(edges 2 plugin:255:trim)"
    "master volume on edges|$two $tone $master $(edges 7 volume)"
    "vca volume on edges|$two $tone $vca $(edges 7 volume)"
    "built-in gain on edges|$two $tone --cmd mix.insert={\"tracks\":[1],\"slot\":0,\"plugin\":\"gain\"} $(edges 1 plugin:0:gain)"
    "built-in EQ and chorus swept from 700|$two $tone --cmd mix.insert={\"tracks\":[2],\"slot\":0,\"plugin\":\"eq_1band\"} --cmd mix.insert={\"tracks\":[2],\"slot\":1,\"plugin\":\"chorus\"} $(point 2 plugin:0:freq 100 200) $(point 2 plugin:0:freq 60000 8000) $(point 2 plugin:0:gain 0 -12) $(point 2 plugin:0:gain 90000 12) $(point 2 plugin:1:mix 20000 0) $(point 2 plugin:1:mix 20100 100) --start samples:700 --end samples:90000"
    "inserts at rest on a mono track and on stereo ones beside a moving one|$two $mono $tone --cmd mix.insert={\"tracks\":[1,3],\"slot\":0,\"plugin\":\"eq_7band\"} --cmd mix.insert={\"tracks\":[2,3],\"slot\":1,\"plugin\":\"invert\"} --cmd mix.insert={\"tracks\":[2],\"slot\":0,\"plugin\":\"gain\"} $(point 2 plugin:0:gain 5000 -6) $(point 2 plugin:0:gain 70000 3)"
    "EQ with stepped and continuous values moving together from 700|$two $tone --cmd mix.insert={\"tracks\":[1],\"slot\":0,\"plugin\":\"eq_7band\"} $(point 1 plugin:0:hpf_on 3000 0) $(point 1 plugin:0:hpf_on 3001 1) $(point 1 plugin:0:hpf_on 50000 1) $(point 1 plugin:0:hpf_on 50001 0) $(point 1 plugin:0:hpf_slope 10000 0) $(point 1 plugin:0:hpf_slope 40000 3) $(point 1 plugin:0:hpf_freq 0 60) $(point 1 plugin:0:hpf_freq 60000 900) $(point 1 plugin:0:lpf_on 2000 1) $(point 1 plugin:0:lpf_slope 2000 3) $(point 1 plugin:0:lpf_slope 70000 0) $(point 1 plugin:0:lpf_freq 1000 2000) $(point 1 plugin:0:lpf_freq 80000 16000) $(point 1 plugin:0:mid_gain 0 -9) $(point 1 plugin:0:mid_gain 45000 9) $(point 1 plugin:0:mid_q 5000 0.3) $(point 1 plugin:0:mid_q 20000 6) $(point 1 plugin:0:low_shelf_gain 100 6) $(point 1 plugin:0:low_shelf_gain 100000 -6) $(point 1 plugin:0:input_gain 30000 0) $(point 1 plugin:0:input_gain 30001 -6) $(point 1 plugin:0:output_gain 0 -3) $(point 1 plugin:0:output_gain 90000 3) --start samples:700 --end samples:95000"
    "send lane holding, moving and stepping|$two $tone --cmd mix.new_bus={\"name\":\"s\",\"format\":\"stereo\"} --cmd mix.send={\"tracks\":[1],\"bus\":\"s\",\"level_db\":-6} $(point 1 send_a_level 5000 -6) $(point 1 send_a_level 30000 -6) $(point 1 send_a_level 30001 -20) $(point 1 send_a_level 60000 0) $(point 1 send_a_level 60500 -40) $(mix wav '"source":"s","bit_depth":"32f"')"
    "one volume point|$two $tone $(point 1 volume 5000 -4)"
    "mute and pan lanes|$two $tone $(point 1 mute 3000 1) $(point 1 mute 9000 0) $(point 2 pan 100 -0.5) $(point 2 pan 20000 0.5)"
    "write mode ignores the lane|$two $tone $(point 1 volume 5000 -4) $(point 1 volume 5001 -30) --cmd mix.automation_mode={\"tracks\":[1],\"mode\":\"write\"}"
    "from 700 on its edges|$two $tone $(point 1 volume 1723 -3) $(point 1 volume 1724 -9) $(point 1 volume 5819 -9) $(point 1 volume 5820 0) --start samples:700 --end samples:90000"
    "steep ramps, track and master in series|$two $tone $master $(point 1 volume 20000 0) $(point 1 volume 24800 -40) $(point 7 volume 21000 -6) $(point 7 volume 25000 -15) $(mix wav '"bit_depth":"32f"')"
    "mono bus|$mono $tone --cmd mix.new_bus={\"name\":\"m\",\"format\":\"mono\"} --cmd mix.send={\"tracks\":[1],\"bus\":\"m\",\"level_db\":0} $(mix wav '"source":"m"')"
    "5.1 main|$two $tone --cmd setup.main_format={\"format\":\"5.1\"} $surround"
    "5.1 main folded to stereo|$two $tone --cmd setup.main_format={\"format\":\"5.1\"} $surround $(mix wav '"fold_down":"stereo"')"
    "5.1 main normalised|$two $tone --cmd setup.main_format={\"format\":\"5.1\"} $surround $(mix wav '"normalize":true')"
    "9.1.6 main, sixteen channels|$two $tone --cmd setup.main_format={\"format\":\"9.1.6\"} $surround"
    "stereo normalised as AIFF 32f|$two $tone $(point 1 volume 5000 -4) $(mix aif '"normalize":true,"bit_depth":"32f"')"
    "shorter than one gating block|$two $tone --start samples:100 --end samples:15000"
    "silence|$two $tone --start 3 --end 8"
    "200 s as FLAC|$two $long_tone $(point 1 volume 4000000 -12) --end 200"
    "non-finite samples|--cmd file.import_audio={\"paths\":[\"$work/nonfinite.wav\"]} $(mix wav '"bit_depth":"32f"')"
)
status=0
for entry in "${cases[@]}"; do
    name=${entry%%|*}
    read -r -a args <<<"${entry#*|}"
    ext=wav
    [[ $name == *FLAC* ]] && ext=flac
    [[ $name == *AIFF* ]] && ext=aif
    own=(--bounce "x.$ext")
    [[ $entry == *file.bounce_mix* ]] && own=()
    for side in old new; do
        cli=${!side}
        (cd "$work/$side" && rm -f x.$ext case.* && "$cli" run "${args[@]}" "${own[@]}" >out.txt 2>&1
         echo "exit $?" >>out.txt; mv -f x.$ext "case.$ext" 2>/dev/null; true)
    done
    if ! grep -qx "exit 0" "$work/new/out.txt"; then
        echo "FAILS    $name"
        status=1
    elif cmp -s "$work/old/out.txt" "$work/new/out.txt" && cmp -s "$work/old/case.$ext" "$work/new/case.$ext"; then
        echo "same     $name"
    else
        echo "DIFFERS  $name"
        status=1
    fi
done
exit $status
