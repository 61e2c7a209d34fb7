#!/usr/bin/env bash
# Installs what building and testing PaletteLab needs, skipping what is already there.
# Usage: scripts/setup.sh [extra Debian packages...]
set -euo pipefail

packages=(
    cmake g++ make ninja-build pkg-config
    qt6-base-dev                 # Widgets, Test, the xcb/offscreen platforms, image readers
    qt6-image-formats-plugins    # TIFF and WebP readers
    desktop-file-utils           # desktop-file-validate, for the install test
    libjpeg62-turbo-dev libgif-dev libpng-dev libdeflate-dev
    clang-format                 # the format check of the sources
    libgtest-dev libbenchmark-dev
    python3-pil                  # independent decoder used by the round-trip tests
    python3-skimage              # independent colour-difference reference for the quality tests
    chromium                     # renders the compare report headless in its test
    fonts-wine fonts-dejavu-core # a Tahoma-metric font for the window, and its fallback
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}" >&2
    SUDO=""
    if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
