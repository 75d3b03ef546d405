#!/usr/bin/env bash
# Installs, from Debian's packages, everything the build, the tests and the demo need. Runs as
# root on Debian 12 without asking anything; does nothing when all is installed already.
set -euo pipefail

packages=(
    cmake g++ pkg-config
    juce-modules-source
    libx11-dev x11proto-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxrender-dev
    libfreetype-dev libcurl4-openssl-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev
    libsodium-dev libssl-dev libgtest-dev libcpp-httplib-dev
    fonts-dejavu-core xvfb xauth
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing from Debian: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    # JUCE's package recommends many audio and GUI packages that the build never uses.
    apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi
