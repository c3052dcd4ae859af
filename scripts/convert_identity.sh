#!/usr/bin/env bash
# Converts a set of generated inputs with two velmora-cli binaries and compares
# every output byte for byte (and every message and exit status), and what
# `info` answers for each input, so that a change to the decoders or writers
# can show it leaves conversions and descriptions unchanged.
#   scripts/convert_identity.sh OLD_CLI NEW_CLI [WORK_DIR]
# Needs sox, flac and ffmpeg. Run again on the same WORK_DIR, it keeps the inputs and
# the old binary's outputs and converts only with the new one.
set -uo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
work=${3:-$(mktemp -d)}
# A folder made here goes when the script ends, unless something differed.
if [[ $# -lt 3 ]]; then
    trap 'rc=$?; if [[ $rc -eq 0 ]]; then rm -rf "$work"; else echo "kept: $work"; fi' EXIT
fi
mkdir -p "$work/in" "$work/old" "$work/new"

# Runs a step that makes the cases, quietly; when it fails, the script shows
# what it said and ends: a table without its cases proves nothing.
must() {
    local said
    if ! said=$("$@" 2>&1); then
        printf 'could not make the cases: %s\n%s\n' "$*" "$said" >&2
        exit 1
    fi
}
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
        must sox -q -n -r "$rate" -b "$bits" -c "$ch" "$base.wav" $synth
        for level in 0 5 8; do
            must flac -s -f "-$level" -o "${base}_l$level.flac" "$base.wav"
        done
        must flac -s -f -5 -b 1152 -o "${base}_b1152.flac" "$base.wav"
        must flac -s -f -8 -b 192 -o "${base}_b192.flac" "$base.wav"
        must "$old" convert "$base.wav" "${base}_own.flac" --no-dither
    done
done
# FFmpeg's encoder: 16-bit audio in a 24-bit stream (wasted bits), and noise.
must ffmpeg -v error -y -f lavfi -i "sine=f=440:d=0.3,aformat=channel_layouts=stereo" -c:a flac -sample_fmt s32 \
    ffmpeg_wasted.flac
must ffmpeg -v error -y -f lavfi -i "anoisesrc=d=0.4:a=0.9,aformat=channel_layouts=5.1" -c:a flac -sample_fmt s16 \
    ffmpeg_noise.flac
# Damaged streams: a flipped byte mid-file, cut short, trailing junk, a tag in front.
src=sweep_960000_2c_24b_48000_l5.flac
must python3 - "$src" <<'PY'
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
# Every combination of rate, normalising, dither, bit depth and format, on one
# input of each kind: integer and float WAV, AIFF, FLAC, MP3, Ogg, M4A, ADPCM
# and A-law WAV, silence, a float file with samples beyond full scale and one
# without a rate. Long
# enough for several blocks of the streamed paths.
mkdir -p "$work/in/m" "$work/old/m" "$work/new/m"
cd "$work/in/m"
if [[ ! -e made ]]; then
    rm -f "$work/old/m"/* "$work/new/m"/*
    sig="synth 200000s sine 50-9000 pinknoise gain -4"
    must sox -q -n -r 48000 -b 16 -c 2 int16.wav $sig
    must sox -q -n -r 48000 -b 24 -c 2 int24.wav $sig
    must sox -q -n -r 44100 -b 32 -e floating-point -c 2 float.wav $sig
    must sox -q -n -r 96000 -b 24 -c 3 int24.aiff $sig
    must sox -q -n -r 22050 -b 16 -c 1 mono.flac $sig
    must flac -s -f -5 -o int24.flac int24.wav
    must ffmpeg -v error -y -i int16.wav -c:a libmp3lame -b:a 192k lame.mp3
    # FFmpeg's other inputs, decoded a block at a time: Ogg Vorbis, AAC with
    # its index at the end and at the start, more channels at another rate,
    # ADPCM and A-law in WAV; cut short; and an MP3 that turns mono midway.
    must ffmpeg -v error -y -i int16.wav -c:a libvorbis -q:a 4 vorbis.ogg
    must ffmpeg -v error -y -i int24.aiff -c:a libvorbis three.ogg
    must ffmpeg -v error -y -i int16.wav -c:a aac -b:a 160k aac.m4a
    must ffmpeg -v error -y -i int16.wav -c:a aac -movflags +faststart aac_faststart.m4a
    must ffmpeg -v error -y -i int24.aiff -ac 1 -ar 32000 -c:a libmp3lame mono32k.mp3
    must ffmpeg -v error -y -i int16.wav -c:a adpcm_ms adpcm.wav
    must ffmpeg -v error -y -i int16.wav -c:a pcm_alaw alaw.wav
    must ffmpeg -v error -y -i int16.wav -ac 1 -c:a libmp3lame mono.mp3
    cat lame.mp3 mono.mp3 >switch.mp3
    rm mono.mp3
    must python3 - <<'PY'
for name, ext in (('vorbis', 'ogg'), ('lame', 'mp3'), ('aac_faststart', 'm4a')):
    d = open(f'{name}.{ext}', 'rb').read()
    open(f'{name}_cut.{ext}', 'wb').write(d[: len(d) * 3 // 5])
PY
    must sox -q -n -r 48000 -b 24 -c 2 silence.flac synth 100000s sine 440 vol 0
    must python3 - <<'PY'
import struct
# Float samples up to 4.0, a NaN and an infinity; and a WAV stating rate 0.
n = 150000
loud = b''.join(struct.pack('<ff', 4.0 * ((i % 200) / 100.0 - 1.0), -2.5 * ((i % 77) / 77.0))
                for i in range(n))
loud = loud[:800] + struct.pack('<ff', float('nan'), float('inf')) + loud[808:]
def wav(fmt, channels, rate, bits, data):
    block = channels * bits // 8
    fmtck = struct.pack('<HHIIHH', fmt, channels, rate, rate * block, block, bits)
    body = b'WAVE' + b'fmt ' + struct.pack('<I', len(fmtck)) + fmtck + b'data' + struct.pack('<I', len(data)) + data
    return b'RIFF' + struct.pack('<I', len(body)) + body
open('loud.wav', 'wb').write(wav(3, 2, 48000, 32, loud))
open('rate0.wav', 'wb').write(wav(1, 1, 0, 16, bytes(range(256)) * 300))
PY
    touch made
fi
count_m=0
for f in *.wav *.aiff *.flac *.mp3 *.ogg *.m4a; do
    for rate in "" "--rate 44100" "--rate 48000" "--rate 96000"; do
        for norm in "" "--normalize"; do
            for dith in "" "--dither" "--no-dither"; do
                for bits in 16 24 32f; do
                    for ext in wav aif flac; do
                        opts="$rate $norm $dith --bit-depth $bits"
                        outname=$(echo "${f%.*}_${f##*.} $opts.$ext" | tr -d ' -')
                        [[ -e "$work/old/m/$outname.out" ]] ||
                            (cd "$work/old/m" && "$old" convert "$work/in/m/$f" "$outname" $opts >"$outname.out" 2>&1; echo $? >>"$outname.out")
                        rm -f "$work/new/m/$outname"
                        (cd "$work/new/m" && "$new" convert "$work/in/m/$f" "$outname" $opts >"$outname.out" 2>&1; echo $? >>"$outname.out")
                        count_m=$((count_m + 1))
                        if ! cmp -s "$work/old/m/$outname.out" "$work/new/m/$outname.out"; then
                            echo "messages differ: m/$f $opts .$ext"
                            differ=$((differ + 1))
                        elif [[ -e "$work/old/m/$outname" || -e "$work/new/m/$outname" ]] &&
                            ! cmp -s "$work/old/m/$outname" "$work/new/m/$outname"; then
                            echo "bytes differ: m/$f $opts .$ext"
                            differ=$((differ + 1))
                        fi
                    done
                done
            done
        done
    done
done
count=$((count + count_m))
cd "$work/in"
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
cd "$work/in/m"
for f in *.wav *.aiff *.flac *.mp3 *.ogg *.m4a; do
    [[ -e "$work/old/m/$f.info" ]] || { "$old" info --compact "$f" >"$work/old/m/$f.info" 2>&1; echo $? >>"$work/old/m/$f.info"; }
    "$new" info --compact "$f" >"$work/new/m/$f.info" 2>&1
    echo $? >>"$work/new/m/$f.info"
    infos=$((infos + 1))
    if ! cmp -s "$work/old/m/$f.info" "$work/new/m/$f.info"; then
        echo "info differs: m/$f"
        differ=$((differ + 1))
    fi
done
cd "$work/in"
leftovers=$(find "$work/new" -name '.*' -type f | wc -l)
echo "$count conversions and $infos info answers of $(ls | wc -l) inputs, $differ differ, $leftovers temporary files left"
[[ $differ -eq 0 && $leftovers -eq 0 ]]
