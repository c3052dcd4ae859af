#!/usr/bin/env bash
# Runs a table of sessions through two velmora-cli binaries and compares every
# file they write (bounces, exports, saved sessions and their audio) byte for
# byte, and every reply, message and exit status, so that a change to how
# source audio is read can show that it leaves renders unchanged.
#   scripts/render_identity.sh OLD_CLI NEW_CLI [WORK_DIR]
# Needs sox and ffmpeg. Both binaries run in the same folder (outputs are moved
# aside after each run), so absolute paths in replies and sessions agree.
set -uo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
work=$(realpath -m "${3:-$(mktemp -d)}")
# A folder made here goes when the script ends, unless something differed.
if [[ $# -lt 3 ]]; then
    trap 'rc=$?; if [[ $rc -eq 0 ]]; then rm -rf "$work"; else echo "kept: $work"; fi' EXIT
fi
mkdir -p "$work/in" "$work/old" "$work/new" "$work/cache"
in=$work/in
run=$work/run

# Runs a step that makes the cases, quietly; when it fails, the script shows
# what it said and ends: a table without its cases proves nothing.
must() {
    local said
    if ! said=$("$@" 2>&1); then
        printf 'could not make the cases: %s\n%s\n' "$*" "$said" >&2
        exit 1
    fi
}

cd "$in"
if [[ ! -e made ]]; then
    must sox -q -n -r 48000 -b 24 -c 2 tone24.wav synth 6 sine 220 sine 331 gain -6
    must sox -q -n -r 48000 -b 16 -c 2 drums16.wav synth 0.05 pinknoise gain -3 pad 0 0.45 repeat 9
    must sox -q -n -r 48000 -e floating-point -b 32 -c 1 monof.wav synth 4 sine 440-880 gain -9
    must sox -q -n -r 48000 -b 24 -c 6 six.wav synth 3 sine 100 sine 200 sine 300 sine 400 sine 500 sine 600 gain -12
    must sox -q -n -r 44100 -b 16 -c 2 rate441.wav synth 3 square 110 gain -15
    must sox -q -n -r 48000 -b 8 -c 1 eight.wav synth 2 sine 660 gain -6
    must sox -q -n -r 48000 -b 24 -c 2 gaps.wav synth 1 sine 300 gain -6 pad 0.5 1 repeat 2
    must ffmpeg -v error -y -i tone24.wav -c:a flac tone.flac
    must ffmpeg -v error -y -i drums16.wav -c:a libmp3lame -b:a 192k drums.mp3
    must ffmpeg -v error -y -i monof.wav -c:a pcm_s32le -rf64 always rf64.wav
    # A broadcast-wave chunk after the samples and a LIST chunk before them.
    must python3 - <<'PY'
import struct
d = open('tone24.wav', 'rb').read()
i = 12
chunks = []
while i + 8 <= len(d):
    cid, size = d[i:i + 4], struct.unpack('<I', d[i + 4:i + 8])[0]
    chunks.append((cid, d[i + 8:i + 8 + size]))
    i += 8 + size + (size & 1)
bext = bytearray(602)
bext[0:5] = b'notes'
bext[338:346] = struct.pack('<Q', 96000)
out = b''
for cid, body in chunks:
    if cid == b'data':
        out += b'LIST' + struct.pack('<I', 10) + b'INFOabcdef'
    out += cid + struct.pack('<I', len(body)) + body + (b'\0' if len(body) & 1 else b'')
out += b'bext' + struct.pack('<I', len(bext)) + bytes(bext)
open('bext_after.wav', 'wb').write(b'RIFF' + struct.pack('<I', len(out) + 4) + b'WAVE' + out)
PY
    # Saved sessions for opening: one with every imported kind, one from the demo.
    imports='{"paths":["'$in'/tone24.wav","'$in'/drums16.wav","'$in'/monof.wav","'$in'/six.wav","'$in'/rate441.wav","'$in'/tone.flac","'$in'/drums.mp3","'$in'/eight.wav","'$in'/rf64.wav","'$in'/bext_after.wav","'$in'/gaps.wav"]}'
    must "$old" run --cmd "file.import_audio=$imports" --save "$in/mixed/mixed.vmra"
    must "$old" run --demo --save "$in/demo/demo.vmra"
    touch made
fi
imports='{"paths":["'$in'/tone24.wav","'$in'/drums16.wav","'$in'/monof.wav","'$in'/six.wav","'$in'/rate441.wav","'$in'/tone.flac","'$in'/drums.mp3","'$in'/eight.wav","'$in'/rf64.wav","'$in'/bext_after.wav","'$in'/gaps.wav"]}'

# name | arguments of `run` (word-split; JSON without spaces)
cases=(
    "demo_bounce|--demo --bounce mix.wav"
    "demo_bounce_range|--demo --bounce mix.flac --start 3.5 --end 9.25"
    "demo_save|--demo --save out/s.vmra"
    "demo_open_bounce|--in $in/demo/demo.vmra --bounce mix.wav"
    "demo_open_stems|--in $in/demo/demo.vmra --cmd file.bounce_stems={\"dir\":\"stems\",\"end\":\"6\"}"
    "demo_open_24|--in $in/demo/demo.vmra --cmd file.bounce_mix={\"path\":\"m24.wav\",\"bit_depth\":\"24\",\"normalize\":true}"
    "import_bounce|--cmd file.import_audio=$imports --bounce mix.wav"
    "import_save|--cmd file.import_audio=$imports --save out/s.vmra --inspect --compact"
    "open_bounce|--in $in/mixed/mixed.vmra --bounce mix.wav --inspect --compact"
    "open_health|--in $in/mixed/mixed.vmra --cmd session.audio_health"
    "open_save_as|--in $in/mixed/mixed.vmra --save other/copy.vmra"
    "open_export_clips|--in $in/mixed/mixed.vmra --cmd edit.select_all --cmd file.export_clips={\"dir\":\"clips\"}"
    "open_strip|--in $in/mixed/mixed.vmra --cmd edit.select_all --cmd edit.strip_silence={\"threshold_db\":-40} --bounce mix.wav --save out/s.vmra"
    "open_strip_preview|--in $in/mixed/mixed.vmra --cmd edit.select_all --cmd edit.strip_silence_preview"
    "open_consolidate|--in $in/mixed/mixed.vmra --cmd edit.select_all --cmd edit.consolidate --bounce mix.wav --save out/s.vmra"
    "open_transients|--in $in/mixed/mixed.vmra --cmd edit.select_all --cmd edit.separate_at_transients={\"sensitivity\":0.6} --inspect --compact"
    "open_audio_as_midi|--in $in/mixed/mixed.vmra --cmd edit.select_all --cmd edit.copy_audio_as_midi --inspect --compact"
    "open_split_mono|--in $in/mixed/mixed.vmra --cmd edit.select_all --cmd track.split_into_mono --bounce mix.wav --save out/s.vmra"
    "open_commit|--in $in/mixed/mixed.vmra --cmd edit.select_all --cmd track.commit --save out/s.vmra"
    "open_gain_render|--in $in/mixed/mixed.vmra --cmd edit.select_all --cmd clip.gain_render --save out/s.vmra"
    "open_clip_groups|--in $in/mixed/mixed.vmra --cmd edit.select_all --cmd file.export_clip_groups={\"path\":\"g.vmcg\"}"
    "demo_strip|--demo --cmd edit.select_all --cmd edit.strip_silence --bounce mix.wav --save out/s.vmra"
    "open_edits|--in $in/mixed/mixed.vmra --cmd edit.trim_clip={\"clip\":3,\"start\":\"0:01.234\"} --cmd edit.fades_create={\"clip\":6,\"side\":\"in\",\"length\":12345,\"shape\":\"s-curve\"} --cmd edit.select_all --cmd edit.separate={\"at\":\"0:02.500\"} --cmd clip.loop={\"clips\":[9],\"count\":3} --bounce m.wav --start 0.0123 --end 6.567 --save out/s.vmra"
    "open_varispeed_up|--in $in/mixed/mixed.vmra --cmd edit.select_all --cmd clip.elastic_properties={\"ratio\":1.37} --cmd edit.nudge={\"direction\":1,\"count\":3} --bounce m.wav"
    "open_varispeed_down|--in $in/mixed/mixed.vmra --cmd edit.select_all --cmd clip.elastic_properties={\"ratio\":0.61} --bounce m.wav --cmd edit.strip_silence_preview"
    "open_clip_fx|--in $in/mixed/mixed.vmra --cmd edit.select_all --cmd clip.effects_set={\"params\":{\"eq.band1_gain\":6,\"comp.threshold\":-30}} --bounce m.wav --cmd edit.consolidate --save out/s.vmra"
    "open_stretch|--in $in/mixed/mixed.vmra --cmd edit.select_all --cmd edit.tce_to_timeline={\"start\":\"0\",\"end\":\"9\"} --bounce mix.wav"
    # Fader lanes that a chord over each block follows closely: long ramps on
    # a track's volume, trim, VCA and master, steps, and a lane of one point.
    "faders_long_ramps|--demo --cmd automation.set_point={\"track\":\"Kick\",\"param\":\"volume\",\"at\":0,\"value\":-3} --cmd automation.set_point={\"track\":\"Kick\",\"param\":\"volume\",\"at\":480000,\"value\":-12} --cmd automation.set_point={\"track\":\"Kick\",\"param\":\"volume\",\"at\":480001,\"value\":0} --cmd automation.set_point={\"track\":\"Snare\",\"param\":\"plugin:255:trim\",\"at\":0,\"value\":0} --cmd automation.set_point={\"track\":\"Snare\",\"param\":\"plugin:255:trim\",\"at\":1000000,\"value\":-6} --cmd track.new={\"kind\":\"vca\",\"name\":\"V\"} --cmd track.vca={\"tracks\":[\"Bass\",\"Hats\"],\"vca\":\"V\"} --cmd automation.set_point={\"track\":\"V\",\"param\":\"volume\",\"at\":0,\"value\":-2} --cmd automation.set_point={\"track\":\"V\",\"param\":\"volume\",\"at\":1500000,\"value\":-8} --cmd automation.set_point={\"track\":\"Master\",\"param\":\"volume\",\"at\":0,\"value\":0} --cmd automation.set_point={\"track\":\"Master\",\"param\":\"volume\",\"at\":2000000,\"value\":-10} --cmd file.bounce_mix={\"path\":\"m32.wav\",\"bit_depth\":\"32f\"} --bounce mix.flac --start 3.5 --end 9.25"
    "faders_steps|--demo --cmd automation.write_range={\"track\":\"Kick\",\"param\":\"volume\",\"start\":96000,\"end\":192000,\"value\":-20} --cmd automation.write_range={\"track\":\"Master\",\"param\":\"volume\",\"start\":300000,\"end\":400000,\"value\":-6} --cmd automation.write_range={\"track\":\"Pad\",\"param\":\"plugin:255:trim\",\"start\":500000,\"end\":900000,\"value\":-30} --cmd automation.set_point={\"track\":\"Hats\",\"param\":\"volume\",\"at\":100000,\"value\":-7} --cmd file.bounce_mix={\"path\":\"m32.wav\",\"bit_depth\":\"32f\"} --bounce mix.wav --start 1.75 --end 20"
)

pass=0
fail=0
for entry in "${cases[@]}"; do
    name=${entry%%|*}
    read -r -a args <<<"${entry#*|}"
    for side in old new; do
        cli=$old
        [[ $side == new ]] && cli=$new
        rm -rf "$run" && mkdir -p "$run"
        (cd "$run" && XDG_CACHE_HOME=$work/cache "$cli" run "${args[@]}" >stdout.txt 2>stderr.txt; echo $? >status.txt)
        rm -rf "$work/$side/$name" && mv "$run" "$work/$side/$name"
    done
    if diff -r "$work/old/$name" "$work/new/$name" >/dev/null; then
        pass=$((pass + 1))
    else
        fail=$((fail + 1))
        echo "DIFFERS: $name"
        diff -rq "$work/old/$name" "$work/new/$name" | head -5
    fi
done
left=$(find "$work/cache" -mindepth 2 | wc -l)
echo "identical: $pass  differing: $fail  cache entries left: $left  (work: $work)"
[[ $fail -eq 0 && $left -eq 0 ]]
