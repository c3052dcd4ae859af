#!/usr/bin/env bash
# Runs a table of writing commands (saves with media and backups, templates,
# copies, exports, presets, clip groups, bounces, stems, conversions, the
# parity report) with two velmora-cli binaries, each in its own folder, and
# compares every file written, every message and every exit status, so that a
# change to the writers can show it leaves what they write unchanged.
#   scripts/write_identity.sh OLD_CLI NEW_CLI [WORK_DIR]
# Needs sox.
set -uo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
work=${3:-$(mktemp -d)}
# A folder made here goes when the script ends, unless something differed.
if [[ $# -lt 3 ]]; then
    trap 'rc=$?; if [[ $rc -eq 0 ]]; then rm -rf "$work"; else echo "kept: $work"; fi' EXIT
fi
mkdir -p "$work"

# Runs a step that makes the cases, quietly; when it fails, the script shows
# what it said and ends: a table without its cases proves nothing.
must() {
    local said
    if ! said=$("$@" 2>&1); then
        printf 'could not make the cases: %s\n%s\n' "$*" "$said" >&2
        exit 1
    fi
}
# One input for both sides: sox dithers and its noise is random.
must sox -n -r 48000 -b 16 -c 2 "$work/in.wav" synth 1.5 sine 440 sine 660 vol 0.4

table() {
    local cli=$1 dir=$2
    rm -rf "$dir"
    mkdir -p "$dir"
    cd "$dir" || exit 1
    cp "$work/in.wav" in.wav
    run() {
        echo "== $*" >>log
        "$cli" "$@" >>log 2>&1
        echo "exit $?" >>log
    }
    run run --demo --save proj/song.vmra
    run run --in proj/song.vmra --cmd track.new --save proj/song.vmra --in-place
    run run --in proj/song.vmra --cmd track.new --save proj/song.vmra --in-place
    run run --in proj/song.vmra --save other/copy.vmra
    run run --demo --bounce mix.wav --start 0 --end 2
    run run --demo --bounce mix.flac --start 1 --end 3
    run convert in.wav out.flac --rate 44100
    run convert in.wav out.aif --bit-depth 16 --no-dither
    run convert in.wav out24.wav
    run convert in.wav out32.wav --bit-depth 32f
    run convert in.wav n.wav --normalize --rate 96000
    run parity --write p.md
    run run --demo --cmd 'session.save_template={"path":"tmpl"}' \
        --cmd 'session.save_copy={"path":"c/copy.vmra"}' \
        --cmd 'file.export_session_text={"path":"rep.txt"}' \
        --cmd 'file.export_selected_tracks_as_session={"path":"sel/sel.vmra","tracks":[3,6]}' \
        --cmd 'file.export_midi={"path":"m.mid"}' \
        --cmd 'track.save_preset={"path":"preset.json","track":3}'
    run run --cmd 'session.save={"path":"plain"}' --cmd 'session.save_as={"path":"plain2.vmra"}'
    run run --demo --cmd edit.select_all --cmd 'file.export_clip_groups={"path":"g/grp.vmgrp"}'
    run run --demo --cmd 'file.bounce_stems={"dir":"stems","start":0,"end":96000}'
    # Written again: every stem, the group with its audio and the clips replace or
    # sit beside what the first run wrote.
    run run --demo --cmd 'file.bounce_stems={"dir":"stems","start":0,"end":48000}'
    run run --demo --cmd edit.select_all --cmd 'file.export_clip_groups={"path":"g/grp.vmgrp"}'
    run run --demo --cmd edit.select_all --cmd 'file.export_clips={"dir":"clips/"}'
    run run --demo --cmd edit.select_all --cmd 'file.export_clips={"dir":"clips"}'
    run run --demo --cmd 'file.bounce_stems={"dir":"./","start":0,"end":24000}'
    mkdir -p folder/x.vmra
    run run --cmd 'session.save={"path":"folder/x.vmra","replace":true}'
    run run --save /nonexistent/dir/s.vmra
}

table "$old" "$work/old"
table "$new" "$work/new"
cd "$work" || exit 1
files=$(find old -type f | wc -l)
commands=$(grep -c '^== ' old/log)
if diff -r old new; then
    echo "$commands commands, $files files and their messages identical"
else
    echo "differences above"
    exit 1
fi
