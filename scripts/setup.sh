#!/usr/bin/env bash
# Installs what Velmora builds and tests with, when it is missing.
# Usage: scripts/setup.sh [build|test]
set -euo pipefail

build_packages=(
    g++ cmake ninja-build ccache pkg-config
    nlohmann-json3-dev libcli11-dev libfmt-dev
    libavformat-dev libavcodec-dev libavutil-dev
    libfftw3-dev libtbb-dev
)
# Test judges and test-only libraries: independent tools that check our output.
test_packages=(
    libgtest-dev libgmock-dev libbenchmark-dev
    clang-14 lld-14
    ffmpeg sox flac libebur128-dev libsoxr-dev aubio-tools python3-mido ecasound
    rubberband-cli librsvg2-bin libxml2-utils musescore3 libflac-dev hyperfine time strace
)

wanted=("${build_packages[@]}")
if [[ "${1:-build}" == "test" ]]; then
    wanted+=("${test_packages[@]}")
fi

missing=()
for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}" >&2
    sudo_cmd=()
    [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
