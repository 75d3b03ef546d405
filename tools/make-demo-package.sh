#!/usr/bin/env bash
# Packages a demo release with the vendor's tool: both bundles of an edition, each with a small
# binary that starts like a Windows x64 executable.
#   tools/make-demo-package.sh NORVANE_RELEASE EDITION VERSION PACKAGE_FOLDER
set -euo pipefail
tool=$1 edition=$2 version=$3 packages=$4
bundles=$(mktemp -d)
trap 'rm -rf "$bundles"' EXIT

# "MZ", the PE header offset 0x80 at 0x3C, then "PE\0\0" and the machine type 0x8664.
make_bundle() {
    local bundle="$bundles/$1.vst3"
    local binary="$bundle/Contents/x86_64-win/$1.vst3"
    mkdir -p "$(dirname "$binary")" "$bundle/Contents/Resources"
    head -c 512 /dev/zero >"$binary"
    printf 'MZ' | dd of="$binary" conv=notrunc status=none
    printf '\x80' | dd of="$binary" bs=1 seek=60 conv=notrunc status=none
    printf 'PE\0\0\x64\x86' | dd of="$binary" bs=1 seek=128 conv=notrunc status=none
    printf '{ "Name": "%s" }\n' "$1" >"$bundle/Contents/Resources/moduleinfo.json"
}

make_bundle "Tessary $edition"
make_bundle "Rovenna"
mkdir -p "$packages"
"$tool" package --edition "$edition" --version "$version" --platform windows-x64 --bundles "$bundles" \
    --out "$packages/Norvane-Tessary-$edition-$version-Windows-x64-STABLE.zip" >/dev/null
