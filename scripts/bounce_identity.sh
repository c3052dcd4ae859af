#!/usr/bin/env bash
# Bounces a table of sessions with two velmora-cli binaries and compares every
# file byte for byte, with the replies and exit statuses, so that a change to
# the renderer can show it leaves those bounces unchanged.
#   scripts/bounce_identity.sh OLD_CLI NEW_CLI [WORK_DIR]
# Automated sessions keep their lanes' points on the edges of the render's
# blocks of 1024 frames (1023/1024, ...; 700 + 1024k - 1 / 700 + 1024k for the
# bounce from 700 samples); one lane holds a single point, a level that never
# moves. The demo's own pad lane has points inside blocks, so its whole
# bounce is expected to differ after a change to how faders follow lanes; the
# same demo with that lane cleared is not. Prints one line per case and exits
# 1 when any case differs.
set -uo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
work=${3:-$(mktemp -d)}
mkdir -p "$work/old" "$work/new"

two='--cmd track.new={"kind":"audio","count":2,"format":"stereo"}'
mono='--cmd track.new={"kind":"audio","format":"mono"}'
tone='--cmd offline.process={"process":"signal_generator","start":0,"end":96000}'
master='--cmd track.new={"kind":"master","format":"stereo"}'
vca='--cmd track.new={"kind":"vca"} --cmd track.vca={"tracks":[1,2],"vca":7}'
point() { # track param at value
    printf -- '--cmd automation.set_point={"track":%s,"param":"%s","at":%s,"value":%s}' "$1" "$2" "$3" "$4"
}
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
    "one volume point|$two $tone $(point 1 volume 5000 -4)"
    "mute and pan lanes|$two $tone $(point 1 mute 3000 1) $(point 1 mute 9000 0) $(point 2 pan 100 -0.5) $(point 2 pan 20000 0.5)"
    "write mode ignores the lane|$two $tone $(point 1 volume 5000 -4) $(point 1 volume 5001 -30) --cmd mix.automation_mode={\"tracks\":[1],\"mode\":\"write\"}"
    "from 700 on its edges|$two $tone $(point 1 volume 1723 -3) $(point 1 volume 1724 -9) $(point 1 volume 5819 -9) $(point 1 volume 5820 0) --start samples:700 --end samples:90000"
)
status=0
for entry in "${cases[@]}"; do
    name=${entry%%|*}
    read -r -a args <<<"${entry#*|}"
    ext=wav
    [[ $name == *FLAC* ]] && ext=flac
    for side in old new; do
        cli=${!side}
        (cd "$work/$side" && rm -f x.$ext case.* && "$cli" run "${args[@]}" --bounce "x.$ext" >out.txt 2>&1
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
