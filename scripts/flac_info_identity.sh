#!/usr/bin/env bash
# What `info` answers (standard output, standard error and status), and what
# `convert` writes, for a table of FLAC files, with two velmora-cli binaries:
# whole streams of every shape our reader takes, streams it hands on (cut,
# damaged, variable block size, totals that are unknown or wrong, trailing
# tags, streams joined), so that a change to how FLAC is counted or read can
# show it leaves every answer as it was. 32-bit streams are listed apart:
# older binaries could not read them.
#   scripts/flac_info_identity.sh OLD_CLI NEW_CLI [WORK_DIR]
# Needs sox, flac, metaflac and python3.
set -uo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
work=${3:-$(mktemp -d)}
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
cd "$work/in" || exit 1
if [[ ! -e made ]]; then
    # frames, channels, bits, rate, flac options
    shapes=(
        "1|1|16|44100|-5" "4096|2|16|48000|-5" "4097|2|24|48000|-8" "30000|1|8|22050|-0"
        "50000|6|24|96000|-5 -b 1152" "20000|2|16|32000|-8 -b 192" "70000|2|24|48000|--lax -b 16384"
        "100000|2|24|44100|-5" "12345|3|20|88200|-5"
    )
    for shape in "${shapes[@]}"; do
        IFS='|' read -r frames ch bits rate opts <<<"$shape"
        base="s_${frames}_${ch}c_${bits}b_${rate}_$(echo "$opts" | tr -d ' -')"
        must sox -q -n -r "$rate" -b "$bits" -c "$ch" "$base.wav" synth "${frames}s" sine 200-4000 pinknoise gain -3
        # sox writes three channels with no channel mask, which flac takes only when told
        # to leave the mask out.
        map=()
        [[ $ch == 3 ]] && map=(--channel-map=none)
        # shellcheck disable=SC2086
        must flac -s -f $opts "${map[@]}" -o "$base.flac" "$base.wav"
        must "$old" convert "$base.wav" "${base}_own.flac" --bit-depth "$((bits > 16 ? 24 : 16))"
        rm -f "$base.wav"
    done
    must sox -q -n -r 48000 -b 32 -c 2 wide32.wav synth 30000s sine 300 sine 301 gain -2
    must flac -s -f -5 -o wide32.flac wide32.wav
    rm -f wide32.wav
    must cp s_100000_2c_24b_44100_5.flac early_total.flac
    must metaflac --set-total-samples=40960 early_total.flac
    must python3 - <<'PY'
import glob

def crc8(b):
    c = 0
    for x in b:
        c ^= x
        for _ in range(8):
            c = ((c << 1) ^ 0x07) & 0xFF if c & 0x80 else (c << 1) & 0xFF
    return c

T = []
for i in range(256):
    c = i << 8
    for _ in range(8):
        c = ((c << 1) ^ 0x8005) & 0xFFFF if c & 0x8000 else (c << 1) & 0xFFFF
    T.append(c)

def crc16(b, c=0):
    for x in b:
        c = ((c << 8) & 0xFFFF) ^ T[(c >> 8) ^ x]
    return c

def header_len(d, at):
    n = 4
    first = d[at + 4]
    ones = 0
    while ones < 8 and first & (0x80 >> ones):
        ones += 1
    n += 1 if ones == 0 else ones
    bc, rc = d[at + 2] >> 4, d[at + 2] & 15
    n += 1 if bc == 6 else 2 if bc == 7 else 0
    n += 1 if rc == 12 else 2 if rc in (13, 14) else 0
    return n

def frames(d):
    at = 4
    while True:
        last = d[at] & 0x80
        at += 4 + int.from_bytes(d[at + 1:at + 4], 'big')
        if last:
            break
    starts = [at]
    while True:
        p = d.find(b'\xff\xf8', starts[-1] + 4)
        while p != -1:
            h = header_len(d, p)
            if p + h < len(d) and crc8(d[p:p + h]) == d[p + h] and crc16(d[starts[-1]:p]) == 0:
                break
            p = d.find(b'\xff\xf8', p + 1)
        if p == -1:
            return starts, len(d)
        starts.append(p)

def utf8(v):
    if v < 0x80:
        return bytes([v])
    n = 1
    while v >= 1 << (5 * n + 6):
        n += 1
    out = [0x80 | ((v >> (6 * i)) & 0x3F) for i in range(n)]
    first = ((0xFF00 >> (n + 1)) & 0xFF) | (v >> (6 * n))
    return bytes([first] + out[::-1])

def variable(d):
    starts, end = frames(d)
    out = bytearray(d[:starts[0]])
    sample = 0
    bounds = starts + [end]
    for i, s in enumerate(starts):
        h = header_len(d, s)
        first = d[s + 4]
        ones = 0
        while ones < 8 and first & (0x80 >> ones):
            ones += 1
        num_len = 1 if ones == 0 else ones
        bc = d[s + 2] >> 4
        block = 192
        if bc in (2, 3, 4, 5):
            block = 576 << (bc - 2)
        elif bc >= 8:
            block = 256 << (bc - 8)
        elif bc == 6:
            block = d[s + 4 + num_len] + 1
        elif bc == 7:
            block = int.from_bytes(d[s + 4 + num_len:s + 6 + num_len], 'big') + 1
        head = bytearray(b'\xff\xf9' + d[s + 2:s + 4]) + utf8(sample) + d[s + 4 + num_len:s + h]
        head.append(crc8(head))
        frame = head + d[s + h + 1:bounds[i + 1] - 2]
        c = crc16(frame)
        out += frame + bytes([c >> 8, c & 0xFF])
        sample += block
    return out

src = open('s_100000_2c_24b_44100_5.flac', 'rb').read()
d = bytearray(src)
open('variable_block.flac', 'wb').write(variable(d))
def put(name, b):
    open(name, 'wb').write(b)
def total(b, n):
    b = bytearray(b)
    b[8 + 13] = (b[8 + 13] & 0xF0) | (n >> 32)
    b[8 + 14:8 + 18] = (n & 0xFFFFFFFF).to_bytes(4, 'big')
    return b
for name in glob.glob('s_*.flac') + ['wide32.flac']:
    b = open(name, 'rb').read()
    stem = name[:-5]
    put(stem + '_cut_half.flac', b[:len(b) // 2])
    put(stem + '_cut_one.flac', b[:-1])
    put(stem + '_unknown_total.flac', total(b, 0))
    f = bytearray(b); f[len(b) // 2] ^= 0x5A; put(stem + '_flip_mid.flac', f)
    f = bytearray(b); f[-3] ^= 0x01; put(stem + '_flip_last.flac', f)
n = int.from_bytes(src[8 + 14:8 + 18], 'big')
put('total_plus_one.flac', total(src, n + 1))
put('total_minus_one.flac', total(src, n - 1))
put('trailing_tag.flac', src + b'TAG' + bytes(125))
put('joined.flac', src + open('s_4096_2c_16b_48000_5.flac', 'rb').read())
put('id3_in_front.flac', b'ID3\x03\x00\x00\x00\x00\x00\x10' + bytes(16) + src)
z = bytearray(src); z[len(z) // 3:len(z) // 3 + 200] = bytes(200); put('zeroed_run.flac', z)
put('metadata_only.flac', src[:42])
put('unknown_total_metadata_only.flac', total(src[:42], 0))
PY
    touch made
fi
differ=0
infos=0
converts=0
wide=()
for f in *.flac; do
    if [[ $f == wide32* ]]; then
        wide+=("$f")
        continue
    fi
    [[ -e "$work/old/$f.info" ]] || { "$old" info --compact "$f" >"$work/old/$f.info" 2>&1; echo $? >>"$work/old/$f.info"; }
    "$new" info --compact "$f" >"$work/new/$f.info" 2>&1
    echo $? >>"$work/new/$f.info"
    infos=$((infos + 1))
    if ! cmp -s "$work/old/$f.info" "$work/new/$f.info"; then
        echo "info differs: $f"
        differ=$((differ + 1))
    fi
    for out in "$f.wav" "$f.flac"; do
        [[ -e "$work/old/$out.out" ]] ||
            (cd "$work/old" && "$old" convert "$work/in/$f" "$out" >"$out.out" 2>&1; echo $? >>"$out.out")
        rm -f "$work/new/$out"
        (cd "$work/new" && "$new" convert "$work/in/$f" "$out" >"$out.out" 2>&1; echo $? >>"$out.out")
        converts=$((converts + 1))
        if ! cmp -s "$work/old/$out.out" "$work/new/$out.out"; then
            echo "convert messages differ: $f -> $out"
            differ=$((differ + 1))
        elif [[ -e "$work/old/$out" || -e "$work/new/$out" ]] && ! cmp -s "$work/old/$out" "$work/new/$out"; then
            echo "convert bytes differ: $f -> $out"
            differ=$((differ + 1))
        fi
    done
done
echo "$infos info answers and $converts conversions of $infos FLAC files, $differ differ"
echo "32-bit streams (new binary; old and new may differ):"
for f in "${wide[@]}"; do
    printf '  %s: %s\n' "$f" "$("$new" info --compact "$f" 2>&1 | tr '\n' ' ')"
done
[[ $differ -eq 0 ]]
