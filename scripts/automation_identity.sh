#!/usr/bin/env bash
# Runs a table of automation commands that read a control's current value
# (write to current and to all, write range, trim and glide) and the full
# session description with two velmora-cli binaries, and compares every reply,
# saved session, bounce, message and exit status byte for byte, so that a
# change to how current values are read can show that it leaves built-in
# slots, and hosted slots that store their values, as they were.
#   scripts/automation_identity.sh OLD_CLI NEW_CLI [WORK_DIR]
# Builds the test CLAP and VST3 gains from libs/hosts/tests without sanitizers
# (gcc, g++), so that release binaries can load them.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
old=$(realpath "$1")
new=$(realpath "$2")
work=$(realpath -m "${3:-$(mktemp -d)}")
if [[ $# -lt 3 ]]; then
    trap 'rc=$?; if [[ $rc -eq 0 ]]; then rm -rf "$work"; else echo "kept: $work"; fi' EXIT
fi
mkdir -p "$work/old" "$work/new" "$work/clap" "$work/vst3/velmora-test.vst3/Contents/$(uname -m)-linux"
gcc -O1 -shared -fPIC -std=c11 -D_GNU_SOURCE -fvisibility=hidden -I "$root/libs/hosts/src" \
    "$root/libs/hosts/tests/plugins/test_plugins.c" -o "$work/clap/velmora-test.clap" -lm -lpthread || exit 1
g++ -O1 -std=c++20 -shared -fPIC -fvisibility=hidden -I "$root/libs/hosts/src" \
    "$root/libs/hosts/tests/vst3_plugins/test_plugins.cc" \
    -o "$work/vst3/velmora-test.vst3/Contents/$(uname -m)-linux/velmora-test.so" || exit 1
run=$work/run

clap='"clap:org.velmora.test.gain"'
vst3='"vst3:564D544761696E000000000000000001"'
full='session.inspect={"detail":"full"}'
lanes='--cmd automation.set_point={"track":"Kick","param":"plugin:a:high_mid_gain","at":30000,"value":4} --cmd automation.set_point={"track":"Kick","param":"plugin:b:ratio","at":60000,"value":6} --cmd automation.set_point={"track":"Bass","param":"plugin:b:drive","at":40000,"value":0.3} --cmd automation.set_point={"track":"Kick","param":"plugin:c:none","at":5,"value":1} --cmd automation.set_point={"track":"Kick","param":"plugin:a:nothing","at":5,"value":1}'
# A hosted gain in slot a of Snare that stores its values (every default, then one set).
hosted() {
    echo "--cmd mix.insert={\"track\":\"Snare\",\"slot\":0,\"plugin\":$1} --cmd mix.insert_param={\"track\":\"Snare\",\"slot\":0,\"param\":\"0\",\"value\":0.5} --cmd automation.set_point={\"track\":\"Snare\",\"param\":\"plugin:a:0\",\"at\":30000,\"value\":0.7} --cmd automation.set_point={\"track\":\"Snare\",\"param\":\"plugin:a:unknown\",\"at\":5,\"value\":2}"
}
range='"start":20000,"end":90000'
bounce='--cmd file.bounce_mix={"path":"m32.wav","bit_depth":"32f","end":"4"}'

# name | arguments of `run` (word-split; JSON without spaces)
cases=(
    "demo_full|--demo --cmd $full --cmd track.inspect={\"track\":\"Kick\"}"
    "demo_write_all|--demo $lanes --cmd edit.select_all --cmd automation.write_to_all={$range} --cmd $full $bounce --save out/s.vmra"
    "demo_write_current|--demo $lanes --cmd track.view={\"tracks\":[\"Kick\"],\"view\":\"plugin:a:high_mid_gain\"} --cmd track.view={\"tracks\":[\"Bass\"],\"view\":\"plugin:b:drive\"} --cmd track.view={\"tracks\":[\"Pad\"],\"view\":\"plugin:a:none\"} --cmd edit.select_all --cmd automation.write_to_current={$range} --cmd $full $bounce"
    "demo_write_range|--demo $lanes --cmd automation.write_range={\"track\":\"Kick\",\"param\":\"plugin:a:high_mid_gain\",$range,\"value\":6} --cmd automation.write_range={\"track\":\"Kick\",\"param\":\"plugin:c:none\",$range,\"value\":6} --cmd automation.write_range={\"track\":\"Bass\",\"param\":\"plugin:a:nothing\",$range,\"value\":2} --cmd $full $bounce"
    "demo_trim_glide|--demo $lanes --cmd edit.select_all --cmd edit.automation_trim_to_all={$range} --cmd $full --cmd edit.automation_glide_to_all={\"start\":100000,\"end\":150000} --cmd edit.automation_glide_pan={$range} --cmd $full $bounce --save out/s.vmra"
    "clap_stored|--demo $(hosted "$clap") --cmd edit.select_all --cmd automation.write_to_all={$range} --cmd edit.automation_trim_to_all={\"start\":100000,\"end\":150000} --cmd edit.automation_glide_to_all={\"start\":200000,\"end\":250000} --cmd automation.write_range={\"track\":\"Snare\",\"param\":\"plugin:a:0\",\"start\":300000,\"end\":350000,\"value\":2} --cmd $full $bounce --save out/s.vmra"
    "vst3_stored|--demo $(hosted "$vst3") --cmd edit.select_all --cmd automation.write_to_all={$range} --cmd edit.automation_trim_to_all={\"start\":100000,\"end\":150000} --cmd edit.automation_glide_to_all={\"start\":200000,\"end\":250000} --cmd automation.write_range={\"track\":\"Snare\",\"param\":\"plugin:a:0\",\"start\":300000,\"end\":350000,\"value\":2} --cmd $full $bounce --save out/s.vmra"
    "clap_view|--demo $(hosted "$clap") --cmd track.view={\"tracks\":[\"Snare\"],\"view\":\"plugin:a:0\"} --cmd edit.select_all --cmd automation.write_to_current={$range} --cmd track.inspect={\"track\":\"Snare\"}"
)

pass=0
fail=0
for entry in "${cases[@]}"; do
    name=${entry%%|*}
    read -r -a args <<<"${entry#*|}"
    for side in old new; do
        cli=$old
        [[ $side == new ]] && cli=$new
        rm -rf "$run" "$work/home" && mkdir -p "$run" "$work/home"
        (cd "$run" && HOME=$work/home CLAP_PATH=$work/clap VST3_PATH=$work/vst3 \
            "$cli" run "${args[@]}" >stdout.txt 2>stderr.txt; echo $? >status.txt)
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
echo "identical: $pass  differing: $fail  (work: $work)"
[[ $fail -eq 0 ]]
