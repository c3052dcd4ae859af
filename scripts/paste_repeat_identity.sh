#!/usr/bin/env bash
# Runs a table of Repeat to Fill pastes (copies of one or several clips, with
# fades, MIDI, automatic names, across tracks, longer than the range, ranges
# that are no multiple of the copy, every edit mode, thousands of repeats)
# through two velmora-cli binaries, and compares the saved sessions byte for
# byte and every reply, message and exit status. Prints each case's time with
# both binaries.
#   scripts/paste_repeat_identity.sh OLD_CLI NEW_CLI [WORK_DIR]
set -uo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
work=$(realpath -m "${3:-$(mktemp -d)}")
if [[ $# -lt 3 ]]; then
    trap 'rc=$?; if [[ $rc -eq 0 ]]; then rm -rf "$work"; else echo "kept: $work"; fi' EXIT
fi
mkdir -p "$work/in" "$work/old" "$work/new" "$work/run"
in=$work/in

# Runs a step that makes the cases, quietly; when it fails, the script shows
# what it said and ends: a table without its cases proves nothing.
must() {
    local said
    if ! said=$("$@" 2>&1); then
        printf 'could not make the cases: %s\n%s\n' "$*" "$said" >&2
        exit 1
    fi
}
[[ -e $in/demo/demo.vmra ]] || must "$old" run --demo --save "$in/demo/demo.vmra"

# The demo's tracks: Kick 3 (clips 4, 18, 20), Snare 6, Hats 9 (clip 10 over
# the whole song), Bass 12 (clips 13, 21, 22), Pad 15 (clip 16, a volume
# lane), Keys 23 and Lead 24 (MIDI clips 25 and 26), Verb 27.
# Each case: a name, then commands separated by " ;; ".
cases=(
    'no fill: open and save only|edit.select={"tracks":[9]}'
    'one clip over a long clip|edit.copy={"tracks":[3],"start":443077,"end":491077} ;; edit.paste_repeat_to_fill={"tracks":[9],"start":0,"end":2682432}'
    'one sample 1000 times|edit.copy={"tracks":[3],"start":443077,"end":443078} ;; edit.paste_repeat_to_fill={"tracks":[9],"start":100000,"end":101000}'
    'one sample 4000 times|edit.copy={"tracks":[3],"start":443077,"end":443078} ;; edit.paste_repeat_to_fill={"tracks":[9],"start":100000,"end":104000}'
    'one sample 10000 times|edit.copy={"tracks":[3],"start":443077,"end":443078} ;; edit.paste_repeat_to_fill={"tracks":[9],"start":100000,"end":200000}'
    'several clips with gaps|edit.copy={"tracks":[12],"start":400000,"end":1800000} ;; edit.paste_repeat_to_fill={"tracks":[3],"start":0,"end":2682432}'
    'clips with fades|edit.fades_create={"clip":4,"side":"in","length":20000} ;; edit.fades_create={"clip":4,"side":"out","length":30000} ;; edit.copy={"tracks":[3],"start":400000,"end":1400000} ;; edit.paste_repeat_to_fill={"tracks":[6],"start":0,"end":2682432}'
    'across tracks|edit.copy={"tracks":[3,6,12],"start":0,"end":700000} ;; edit.paste_repeat_to_fill={"tracks":[9,15,23],"start":10000,"end":2600000}'
    'more tracks than lanes|edit.copy={"tracks":[3,12],"start":400000,"end":900000} ;; edit.paste_repeat_to_fill={"tracks":[6,9,15],"start":0,"end":2000000}'
    'more lanes than tracks|edit.copy={"tracks":[3,6,12],"start":400000,"end":900000} ;; edit.paste_repeat_to_fill={"tracks":[15],"start":0,"end":2000000}'
    'a copy longer than the range|edit.copy={"tracks":[3],"start":0,"end":2682432} ;; edit.paste_repeat_to_fill={"tracks":[9],"start":100000,"end":300000}'
    'a range no multiple of the copy|edit.copy={"tracks":[3],"start":443077,"end":444077} ;; edit.paste_repeat_to_fill={"tracks":[9],"start":0,"end":12345}'
    'a range across clip edges|edit.copy={"tracks":[3],"start":443077,"end":463077} ;; edit.paste_repeat_to_fill={"tracks":[12],"start":800000,"end":1000001}'
    'MIDI over MIDI|edit.copy={"tracks":[23],"start":443077,"end":643077} ;; edit.paste_repeat_to_fill={"tracks":[24],"start":1000000,"end":2600000}'
    'named pieces|clip.auto_rename={"clips":[10],"name":"Take"} ;; edit.copy={"tracks":[3],"start":443077,"end":453077} ;; edit.paste_repeat_to_fill={"tracks":[9],"start":0,"end":500000}'
    'named copies|clip.auto_rename={"clips":[4],"name":"Hit"} ;; edit.copy={"tracks":[3],"start":443077,"end":453077} ;; edit.paste_repeat_to_fill={"tracks":[9,3],"start":0,"end":500000}'
    'one track twice|edit.copy={"tracks":[3,12],"start":400000,"end":900000} ;; edit.paste_repeat_to_fill={"tracks":[9,9],"start":0,"end":2000000}'
    'a locked clip in the way|clip.edit_lock={"clips":[13]} ;; edit.copy={"tracks":[3],"start":443077,"end":463077} ;; edit.paste_repeat_to_fill={"tracks":[12],"start":0,"end":1000000}'
    'shuffle mode|edit.mode={"mode":"shuffle"} ;; edit.copy={"tracks":[3],"start":443077,"end":463077} ;; edit.paste_repeat_to_fill={"tracks":[12],"start":300000,"end":1000000}'
    'grid mode|edit.mode={"mode":"grid"} ;; edit.copy={"tracks":[3],"start":443077,"end":463077} ;; edit.paste_repeat_to_fill={"tracks":[12],"start":300000,"end":1000000}'
    'spot mode|edit.mode={"mode":"spot"} ;; edit.copy={"tracks":[3],"start":443077,"end":463077} ;; edit.paste_repeat_to_fill={"tracks":[12],"start":300000,"end":1000000}'
    'relative grid|edit.mode={"mode":"relative_grid"} ;; edit.copy={"tracks":[3],"start":443077,"end":463077} ;; edit.paste_repeat_to_fill={"tracks":[12],"start":300000,"end":1000000}'
    'the selection as the range|edit.copy={"tracks":[3],"start":443077,"end":463077} ;; edit.select={"tracks":[9,15],"start":5000,"end":700000} ;; edit.paste_repeat_to_fill={}'
    'automation only|edit.copy_all_automation={"tracks":[15],"start":0,"end":500000} ;; edit.paste_repeat_to_fill={"tracks":[15],"start":0,"end":2000000}'
    'an empty clipboard|edit.paste_repeat_to_fill={"tracks":[9],"start":0,"end":50000}'
    'up to the last position|edit.copy={"tracks":[3],"start":443077,"end":463077} ;; edit.paste_repeat_to_fill={"tracks":[9],"start":1099511527776,"end":1099511627776}'
    'from before zero|edit.copy={"tracks":[3],"start":443077,"end":463077} ;; edit.paste_repeat_to_fill={"tracks":[9],"start":-100000,"end":100000}'
    'an insertion point|edit.copy={"tracks":[3],"start":443077,"end":463077} ;; edit.paste_repeat_to_fill={"tracks":[9],"start":5000}'
    'undo after the fill|edit.copy={"tracks":[3],"start":443077,"end":463077} ;; edit.paste_repeat_to_fill={"tracks":[9],"start":0,"end":500000} ;; edit.undo'
)

# Cases whose answer a mend changed on purpose: the new binary must give the
# answer held here (its replies and messages, then its exit status) and save
# nothing; the old binary's answer is shown, not compared.
declare -A intended=(
    # Nothing copied: refused by the rule that says when the command is
    # available, where the release before filled the range with empty repeats.
    ['an empty clipboard']=$'error: edit.paste_repeat_to_fill: bad parameters for `edit.paste_repeat_to_fill`: the clipboard is empty\nexit 1'
)

differ=0
run_one() { # binary, side, name, commands...
    local bin=$1 side=$2 name=$3
    shift 3
    local args=()
    for c in "$@"; do args+=(--cmd "$c"); done
    rm -rf "$work/run" && mkdir -p "$work/run"
    rm -f "$work/$side/$name.vmra"
    local t0 t1
    t0=$(date +%s.%N)
    (cd "$work/run" && "$bin" run --in "$in/demo/demo.vmra" "${args[@]}" --save "$work/run/s.vmra") \
        >"$work/$side/$name.out" 2>&1
    echo "exit $?" >>"$work/$side/$name.out"
    t1=$(date +%s.%N)
    [[ -f $work/run/s.vmra ]] && mv "$work/run/s.vmra" "$work/$side/$name.vmra"
    echo "$t0 $t1" | awk '{printf "%.2f", $2 - $1}'
}

masked() {
    sed -E '/"auto_names": \{/,/^  \},?$/ s/^( +"id": )[0-9]+/\1_/' "$1"
}

printf '%-32s %8s %8s  %s\n' case old_s new_s result
for row in "${cases[@]}"; do
    name=${row%%|*}
    file=${name// /_}
    cmds=()
    rest=${row#*|}
    while [[ $rest == *' ;; '* ]]; do
        cmds+=("${rest%% ;; *}")
        rest=${rest#* ;; }
    done
    cmds+=("$rest")
    to=$(run_one "$old" old "$file" "${cmds[@]}")
    tn=$(run_one "$new" new "$file" "${cmds[@]}")
    result=same
    if [[ -v intended[$name] ]]; then
        if [[ $(<"$work/new/$file.out") == "${intended[$name]}" && ! -f $work/new/$file.vmra ]]; then
            result="same as intended (old: $(tail -n 1 "$work/old/$file.out"))"
        else
            result="NOT AS INTENDED"
        fi
    elif ! cmp -s "$work/old/$file.out" "$work/new/$file.out"; then
        result="REPLIES DIFFER"
    elif [[ -f $work/old/$file.vmra || -f $work/new/$file.vmra ]]; then
        if ! cmp -s "$work/old/$file.vmra" "$work/new/$file.vmra"; then
            # A naming record's own id is drawn at random by clip.auto_rename, in
            # every run of either binary: compare all the rest byte for byte.
            if [[ $(masked "$work/old/$file.vmra") == "$(masked "$work/new/$file.vmra")" ]]; then
                result="same but the random naming-record ids"
            else
                result="SESSIONS DIFFER"
            fi
        fi
    fi
    [[ $result == same* ]] || differ=1
    printf '%-32s %8s %8s  %s\n' "$name" "$to" "$tn" "$result"
done
exit $differ
