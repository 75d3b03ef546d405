#!/usr/bin/env bash
# Installs, from Debian's packages, everything the build, the tests and the demo need, and the
# packages named in NV_EXTRA_PACKAGES. Runs as root on Debian 12 without asking anything; does
# nothing when all is installed already.
set -euo pipefail

# JUCE's module sources come from juce-modules-source-data alone: the juce-modules-source package
# adds only JUCE's CMake scripts and tools, and depends on GTK, WebKit, ALSA and OpenGL
# development packages that this build never compiles against.
packages=(
    make cmake g++ pkg-config
    juce-modules-source-data
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxrender-dev
    libfreetype-dev libcurl4-openssl-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev
    libsodium-dev libssl-dev libgtest-dev libcpp-httplib-dev nlohmann-json3-dev unicode-data strace
    fonts-dejavu-core xvfb xauth xdotool imagemagick unzip zip p7zip-full libarchive-tools python3
    nginx-light libnginx-mod-http-js
    # systemd-analyze, which checks the service's units; nothing here runs systemd itself.
    systemd
    ${NV_EXTRA_PACKAGES:-}
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing from Debian: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # The tests run nginx as a program of their own: the package must not start the machine's
    # nginx on port 80, which may be taken. Debian asks this file before it starts a service.
    if [ ! -e /usr/sbin/policy-rc.d ]; then
        printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
        chmod 755 /usr/sbin/policy-rc.d
        trap 'rm -f /usr/sbin/policy-rc.d' EXIT
    fi
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi
