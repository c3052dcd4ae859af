#!/usr/bin/env bash
# Converts a set of generated inputs with two velmora-cli binaries and compares
# every output byte for byte (and every message and exit status), and what
# `info` answers for each input, so that a change to the decoders or writers
# can show it leaves conversions and descriptions unchanged.
#   scripts/convert_identity.sh OLD_CLI NEW_CLI [WORK_DIR]
# Needs sox, flac and ffmpeg. Run again on the same WORK_DIR, it keeps the inputs and
# the old binary's outputs and converts only with the new one.
set -uo pipefail
old=$1
new=$2
work=${3:-$(mktemp -d)}
# A folder made here goes when the script ends, unless something differed.
if [[ $# -lt 3 ]]; then
    trap 'rc=$?; if [[ $rc -eq 0 ]]; then rm -rf "$work"; else echo "kept: $work"; fi' EXIT
fi
mkdir -p "$work/in" "$work/old" "$work/new"
cd "$work/in"
if [[ ! -e made ]]; then
    # New inputs (sox dithers and its noise is random): earlier outputs are stale.
    rm -f "$work/old"/* "$work/new"/*
# Signals: name and sox synth arguments.
signals=(
    "silence|synth %s sine 440 vol 0"
    "noise|synth %s whitenoise"
    "square|synth %s square 441"
    "sine|synth %s sine 997 gain -3"
    "sweep|synth %s sine 20-20000 gain -1"
)
# frames, channels, bits, rate
shapes=(
    "1 1 16 44100" "100 2 16 44100" "4095 2 24 48000" "4096 1 8 22050" "4097 2 16 48000"
    "44100 6 24 96000" "65537 2 24 44100" "960000 2 24 48000" "12345 1 24 88200" "7000 6 16 32000"
)
for shape in "${shapes[@]}"; do
    read -r frames ch bits rate <<<"$shape"
    for sig in "${signals[@]}"; do
        name=${sig%%|*}
        synth=$(printf "${sig#*|}" "${frames}s")
        base="${name}_${frames}_${ch}c_${bits}b_${rate}"
        sox -q -n -r "$rate" -b "$bits" -c "$ch" "$base.wav" $synth 2>/dev/null || continue
        for level in 0 5 8; do
            flac -s -f "-$level" -o "${base}_l$level.flac" "$base.wav" 2>/dev/null
        done
        flac -s -f -5 -b 1152 -o "${base}_b1152.flac" "$base.wav" 2>/dev/null
        flac -s -f -8 -b 192 -o "${base}_b192.flac" "$base.wav" 2>/dev/null
        "$old" convert "$base.wav" "${base}_own.flac" --no-dither >/dev/null 2>&1
    done
done
# FFmpeg's encoder: 16-bit audio in a 24-bit stream (wasted bits), and noise.
ffmpeg -v error -y -f lavfi -i "sine=f=440:d=0.3,aformat=channel_layouts=stereo" -c:a flac -sample_fmt s32 \
    ffmpeg_wasted.flac
ffmpeg -v error -y -f lavfi -i "anoisesrc=d=0.4:a=0.9,aformat=channel_layouts=5.1" -c:a flac -sample_fmt s16 \
    ffmpeg_noise.flac
# Damaged streams: a flipped byte mid-file, cut short, trailing junk, a tag in front.
src=sweep_960000_2c_24b_48000_l5.flac
python3 - "$src" <<'PY'
import sys
d = bytearray(open(sys.argv[1], 'rb').read())
flip = bytearray(d); flip[len(d) // 2] ^= 0x5A; open('damaged_flip.flac', 'wb').write(flip)
open('damaged_cut.flac', 'wb').write(d[: len(d) * 2 // 3])
open('damaged_junk.flac', 'wb').write(d + b'TAG' + bytes(125))
tag = b'ID3\x03\x00\x00\x00\x00\x00\x10' + bytes(16)
open('damaged_id3.flac', 'wb').write(tag + d)
hdr = bytearray(d); hdr[len(d) // 3] ^= 0x01; open('damaged_bit.flac', 'wb').write(hdr)
tail = bytearray(d); tail[len(d) // 2:] = bytes((i * 7) & 0xFF for i in range(len(d) - len(d) // 2))
open('damaged_tail.flac', 'wb').write(tail)
info = bytearray(d); info[8 + 10] = 0; info[8 + 11] = 0; info[8 + 12] &= 0x0F  # no rate in STREAMINFO
open('damaged_rate0.flac', 'wb').write(info)
info = bytearray(d); info[8 + 12] |= 7 << 1  # eight channels declared
open('damaged_channels.flac', 'wb').write(info)
info = bytearray(d); info[8 + 2] = 0; info[8 + 3] = 8  # largest block below 16
open('damaged_block.flac', 'wb').write(info)
PY
touch made
fi

variants=(
    "16.wav|--bit-depth 16" "24.wav|--bit-depth 24" "f.wav|--bit-depth 32f"
    "16.aif|--bit-depth 16" "24.aiff|--bit-depth 24" "f.aif|--bit-depth 32f"
    "16.flac|--bit-depth 16" "24.flac|--bit-depth 24"
    "n16.wav|--bit-depth 16 --normalize" "n24.flac|--bit-depth 24 --normalize" "nf.wav|--bit-depth 32f --normalize"
    "r16.wav|--bit-depth 16 --rate 44100" "rn24.wav|--bit-depth 24 --rate 48000 --normalize"
    "d16.wav|--bit-depth 16 --dither" "nd24.aif|--bit-depth 24 --no-dither" "x.mp3|--bit-depth 16"
)
count=0
differ=0
for f in *.wav *.flac; do
    for v in "${variants[@]}"; do
        suffix=${v%%|*}
        read -r -a opts <<<"${v#*|}"
        outname="${f%.*}.$suffix"
        [[ -e "$work/old/$outname.out" ]] ||
            (cd "$work/old" && "$old" convert "$work/in/$f" "$outname" "${opts[@]}" >"$outname.out" 2>&1; echo $? >>"$outname.out")
        rm -f "$work/new/$outname"
        (cd "$work/new" && "$new" convert "$work/in/$f" "$outname" "${opts[@]}" >"$outname.out" 2>&1; echo $? >>"$outname.out")
        count=$((count + 1))
        if ! cmp -s "$work/old/$outname.out" "$work/new/$outname.out"; then
            echo "messages differ: $f $v"
            differ=$((differ + 1))
        elif [[ -e "$work/old/$outname" || -e "$work/new/$outname" ]] &&
            ! cmp -s "$work/old/$outname" "$work/new/$outname"; then
            echo "bytes differ: $f $v"
            differ=$((differ + 1))
        fi
    done
done
# info on every input: the same answer, or the same error and status.
infos=0
for f in *.wav *.flac; do
    [[ -e "$work/old/$f.info" ]] || { "$old" info --compact "$f" >"$work/old/$f.info" 2>&1; echo $? >>"$work/old/$f.info"; }
    "$new" info --compact "$f" >"$work/new/$f.info" 2>&1
    echo $? >>"$work/new/$f.info"
    infos=$((infos + 1))
    if ! cmp -s "$work/old/$f.info" "$work/new/$f.info"; then
        echo "info differs: $f"
        differ=$((differ + 1))
    fi
done
leftovers=$(find "$work/new" -name '.*' -type f | wc -l)
echo "$count conversions and $infos info answers of $(ls | wc -l) inputs, $differ differ, $leftovers temporary files left"
[[ $differ -eq 0 && $leftovers -eq 0 ]]
