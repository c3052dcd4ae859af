#!/usr/bin/env bash
# Fails when a library includes a header of a library above it. The floors are
# the order in which the top CMakeLists.txt adds the libraries (each may use only
# those added before it); the program (apps/) stands above them all.
# Usage: scripts/include_rule.sh [source root]
set -euo pipefail
root=$(realpath "${1:-$(dirname "${BASH_SOURCE[0]}")/..}")
read -r -a floors < <(sed -n 's/^foreach(lib \(.*\))$/\1/p' "$root/CMakeLists.txt")
if ((${#floors[@]} < 2)); then
    echo "include_rule: no list of libraries in $root/CMakeLists.txt" >&2
    exit 2
fi
declare -A floor_of
for i in "${!floors[@]}"; do
    floor_of[${floors[$i]}]=$i
done
bad=0
for lib in "${floors[@]}"; do
    dir="$root/libs/$lib"
    [[ -d $dir ]] || continue
    own=${floor_of[$lib]}
    while IFS=: read -r file line used; do
        if [[ $used == apps ]]; then
            echo "${file#"$root"/}:$line: $lib includes a file of the program, which stands above every library" >&2
            bad=1
        elif [[ -z ${floor_of[$used]+x} ]]; then
            echo "${file#"$root"/}:$line: includes velmora/$used/, which is no library" >&2
            bad=1
        elif ((${floor_of[$used]} > own)); then
            echo "${file#"$root"/}:$line: $lib includes velmora/$used/, a library above it" >&2
            bad=1
        fi
    done < <({
        grep -rnE --include='*.h' --include='*.cpp' --include='*.cc' --include='*.c' \
            '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]velmora/[a-z_0-9]+/' "$dir" |
            sed -E 's|^([^:]*):([0-9]+):.*velmora/([a-z_0-9]+)/.*|\1:\2:\3|' || true
        # A quoted path that climbs out of its folder (or starts at the root) is
        # followed from the including file's folder, where the compiler looks
        # first, and named by the library it lands in; the program stands above
        # them all.
        grep -rnE --include='*.h' --include='*.cpp' --include='*.cc' --include='*.c' \
            '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(/|([^"]*/)?\.\./)' "$dir" |
            sed -E 's|^([^:]*):([0-9]+):[^"]*"([^"]*)".*|\1:\2:\3|' |
            while IFS=: read -r file line path; do
                [[ $path == /* ]] || path="$(dirname "$file")/$path"
                landed=$(realpath -m "$path")
                case $landed in
                "$root"/libs/*/*) landed=${landed#"$root"/libs/} && used=${landed%%/*} ;;
                "$root"/apps/*) used=apps ;;
                *) continue ;;
                esac
                [[ $used == "$lib" ]] || echo "$file:$line:$used"
            done || true
    })
done
if ((bad)); then
    echo "include_rule: a library may include only the libraries below it (${floors[*]})" >&2
    exit 1
fi
