#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12 (run as root). Only missing
# packages are fetched, so a second run costs nothing.
set -euo pipefail

packages=(
    # build, and the house format
    cmake ninja-build g++ pkg-config juce-modules-source juce-tools zip clang-format
    # the settings file reader
    libexpat1-dev
    # payload: the installer embeds these fonts
    fonts-dosis
    # tests
    libgtest-dev unzip e2fsprogs xvfb xdotool imagemagick xdg-utils libx11-dev python3
    # plug-in checks in real hosts
    lilv-utils jalv jackd2
    # fuzzing (tools/run-fuzzers.sh): libFuzzer and the sanitizers come with Debian's clang
    clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if (( ${#missing[@]} )); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
fi
