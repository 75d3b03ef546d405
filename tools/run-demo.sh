#!/usr/bin/env bash
# Builds the installer and opens its window. The build constants name a release service on
# loopback and a throwaway key; the local release service itself comes with the vendor's tool.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-build-deps.sh

build=build/demo
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DNV_BUILD_TESTS=OFF \
    -DNV_SERVICE_ORIGIN=http://127.0.0.1:47615 \
    -DNV_RELEASE_PUBLIC_KEY=59be3178b99a60800ad8abd59ecc027466906edb090d0979cdda899c6727bcfb >/dev/null
cmake --build "$build" -j "$(nproc)" --target norvane-installer

export CommonProgramFiles="$PWD/$build/Common Files"

if [ -n "${DISPLAY:-}" ]; then
    "$PWD/$build/app/norvane-installer"
else
    "$PWD/$build/app/norvane-installer" "--preview=$PWD/$build/installer-window.png"
    echo "No display: the window's initial view is in $build/installer-window.png."
fi
