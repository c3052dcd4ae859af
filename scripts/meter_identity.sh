#!/usr/bin/env bash
# Bounces a table of sessions with two velmora-cli binaries and compares the
# replies' loudness, sample peak and true peak with the exit statuses, so that
# a change to the meter can show it leaves every figure unchanged to the last
# digit. The material is written here: tones, clipped squares, sweeps, bursts,
# silence, tails that ring down into denormal levels, samples beyond full
# scale, NaN and infinities; mono, stereo and six channels, at 44.1, 48 and
# 96 kHz, alone and mixed.
#   scripts/meter_identity.sh OLD_CLI NEW_CLI [WORK_DIR]
# Prints one line per case and exits 1 when any case differs. Needs python3.
set -uo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
work=$(realpath -m "${3:-$(mktemp -d)}")
if [[ $# -lt 3 ]]; then
    trap 'rc=$?; if [[ $rc -eq 0 ]]; then rm -rf "$work"; else echo "kept: $work"; fi' EXIT
fi
mkdir -p "$work/old" "$work/new"

if ! said=$(python3 - "$work" 2>&1 <<'PY'
import math, random, struct, sys
work = sys.argv[1]
def wav(name, rate, chans):
    def write(frames):
        data = struct.pack('<%df' % (len(frames) * chans), *[v for f in frames for v in f])
        fmt = struct.pack('<HHIIHH', 3, chans, rate, rate * 4 * chans, 4 * chans, 32)
        body = b'WAVE' + b'fmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(data)) + data
        open('%s/%s.wav' % (work, name), 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
    return write
rnd = random.Random(7)
tau = 2 * math.pi
for rate in (44100, 48000, 96000):
    n = rate * 3
    wav('tone%d' % rate, rate, 2)([(0.5 * math.sin(tau * 997 * i / rate), 0.3 * math.sin(tau * 3150 * i / rate))
                                   for i in range(n)])
    wav('sweep%d' % rate, rate, 1)([(0.9 * math.sin(tau * (20 * i / rate + 3000 * (i / rate) ** 2)),)
                                    for i in range(n)])
    wav('bursts%d' % rate, rate, 2)([(rnd.gauss(0, 0.4), rnd.gauss(0, 0.4)) if (i * 10 // rate) % 4 == 0
                                     else (0.0, 0.0) for i in range(n)])
r = 48000
wav('clip', r, 2)([((1.0 if (i // 3) % 2 else -1.0), (4.0 if (i // 2) % 2 else -4.0)) for i in range(r * 2)])
wav('tail', r, 2)([(0.8 * math.sin(tau * 60 * i / r) if i < r // 2 else 0.0, 0.0) for i in range(r * 4)])
wav('tiny', r, 2)([(rnd.gauss(0, 1e-40), rnd.gauss(0, 1e-30)) for i in range(r * 2)])
wav('huge', r, 2)([(3e38 * math.sin(tau * 100 * i / r) if i < r // 3 else 0.2, 0.1) for i in range(r * 2)])
wav('silence', r, 2)([(0.0, 0.0)] * (r * 2))
nf = []
for i in range(r * 3):
    v = 0.5 * math.sin(tau * 440 * i / r)
    if i % 7919 == 1000:
        v = float('nan')
    elif i % 15013 == 3000:
        v = float('inf')
    elif i % 20011 == 5000:
        v = float('-inf')
    nf.append((v, -v))
wav('nonfinite', r, 2)(nf)
wav('six', r, 6)([tuple(0.2 * math.sin(tau * (100 + 700 * c) * i / r) + rnd.gauss(0, 0.01) for c in range(6))
                  for i in range(r * 3)])
PY
); then
    printf 'could not make the cases: %s\n' "$said" >&2
    exit 1
fi

rate() { printf -- '--cmd session.new={"sample_rate":%s}' "$1"; }
import() { # files without .wav
    local list="" f
    for f in "$@"; do list+="${list:+,}\"$work/$f.wav\""; done
    printf -- '--cmd file.import_audio={"paths":[%s]}' "$list"
}
mix='--cmd file.bounce_mix={"path":"x.wav","bit_depth":"32f"}'
six='--cmd setup.main_format={"format":"5.1"}'
mono='--cmd mix.new_bus={"name":"m","format":"mono"} --cmd mix.send={"tracks":[2],"bus":"m","level_db":0}'

# name|run arguments (split on spaces; no argument holds one)
cases=(
    "tone 44.1 kHz|$(rate 44100) $(import tone44100) $mix"
    "tone 48 kHz|$(import tone48000) $mix"
    "tone 96 kHz|$(rate 96000) $(import tone96000) $mix"
    "mono sweep 44.1 kHz|$(rate 44100) $(import sweep44100) $mix"
    "sweep 96 kHz|$(rate 96000) $(import sweep96000) $mix"
    "sweep through a mono bus|$(import sweep48000) $mono --cmd file.bounce_mix={\"path\":\"x.wav\",\"source\":\"m\"}"
    "bursts 44.1 kHz|$(rate 44100) $(import bursts44100) $mix"
    "bursts 96 kHz|$(rate 96000) $(import bursts96000) $mix"
    "clipped squares and samples beyond full scale|$(import clip) $mix"
    "a tail ringing down into denormal levels|$(import tail) $mix"
    "denormal and tiny samples|$(import tiny) $mix"
    "samples the filters overflow on|$(import huge) $mix"
    "silence|$(import silence) $mix"
    "NaN and infinities|$(import nonfinite) $mix"
    "six channels on a 5.1 main|$six $(import six) $mix"
    "stereo tone on a 5.1 main|$six $(import tone48000) $mix"
    "tone, sweep and bursts mixed|$(import tone48000 sweep48000 bursts48000) $mix"
    "clip, tail and tone mixed|$(import clip tail tone48000) $mix"
    "a resampled import: 44.1 kHz tone at 48|$(import tone44100 bursts96000) $mix"
    "mix on a 5.1 main from 700 samples|$six $(import tone48000 six) --cmd file.bounce_mix={\"path\":\"x.wav\",\"start\":\"samples:700\",\"end\":\"samples:100001\"}"
)
status=0
for entry in "${cases[@]}"; do
    name=${entry%%|*}
    read -r -a args <<<"${entry#*|}"
    for side in old new; do
        cli=${!side}
        (cd "$work/$side" && rm -f x.wav && "$cli" run "${args[@]}" >out.txt 2>&1
         echo "exit $?" >>out.txt; true)
    done
    if ! grep -qx "exit 0" "$work/new/out.txt" || ! grep -q '"true_peak_db"' "$work/new/out.txt"; then
        echo "FAILS    $name"
        status=1
    elif cmp -s "$work/old/out.txt" "$work/new/out.txt"; then
        echo "same     $name  $(grep -o '"lufs":[^,]*,.*"true_peak_db":[^}]*' "$work/new/out.txt" | tr -d '"')"
    else
        echo "DIFFERS  $name"
        diff "$work/old/out.txt" "$work/new/out.txt" | head -4
        status=1
    fi
done
exit $status
