#!/usr/bin/env bash
# Seeds for the fuzz targets: good packages of both editions from the release tool, good
# metadata for a Free 1.4.0 package, update-check answers (crafted ones included), entry names,
# and the journals an install leaves.
#   tools/fuzz/make-seeds.sh FOLDER NORVANE_RELEASE
# They go to FOLDER/seeds/TARGET.
set -euo pipefail
seeds="$1/seeds"
tool=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$seeds"/nv-fuzz-{package,package-metadata,signed-release,safe-path,journal-recovery,trust-root}

# The first bytes of a Windows x64 executable: "MZ", the PE header offset 0x80 at 0x3C, then
# "PE\0\0" and the machine type 0x8664.
binary() {
    mkdir -p "$(dirname "$1")"
    head -c 144 /dev/zero >"$1"
    printf 'MZ' | dd of="$1" conv=notrunc status=none
    printf '\x80' | dd of="$1" bs=1 seek=60 conv=notrunc status=none
    printf 'PE\0\0\x64\x86' | dd of="$1" bs=1 seek=128 conv=notrunc status=none
}

for edition in Free Premium; do
    for bundle in "Tessary $edition" Rovenna; do
        binary "$work/$edition/$bundle.vst3/Contents/x86_64-win/$bundle.vst3"
        mkdir -p "$work/$edition/$bundle.vst3/Contents/Resources"
        echo '{}' >"$work/$edition/$bundle.vst3/Contents/Resources/moduleinfo.json"
    done
    "$tool" package --edition "$edition" --version 1.4.0 --platform windows-x64 --bundles "$work/$edition" \
        --out "$seeds/nv-fuzz-package/$edition.zip" >/dev/null
done

# The metadata target's bundles hold a 144-byte binary each and nothing else.
{
    printf '{"publisher": "Norvane", "edition": "Free", "version": "1.4.0", "platform": "windows"}\0'
    for bundle in "Tessary Free" Rovenna; do
        printf '%s  VST3/%s.vst3/Contents/x86_64-win/%s.vst3\n' \
            "$(sha256sum "$work/Free/$bundle.vst3/Contents/x86_64-win/$bundle.vst3" | cut -c1-64)" "$bundle" "$bundle"
    done
} >"$seeds/nv-fuzz-package-metadata/good"

"$tool" keygen "$work/key" >/dev/null
"$tool" sign --key "$work/key" --edition Free --version 1.4.0 --platform windows-x64 \
    --sha256 "$(printf '%064d' 0)" >"$seeds/nv-fuzz-signed-release/signed"
{ printf '{"payload":'"'"'"'"'"',"x":'; head -c 60000 /dev/zero | tr '\0' '['; } >"$seeds/nv-fuzz-signed-release/single-quoted-nesting"
printf '{"payload": "{\\"product\\": \\"tessary-free\\"}", "signature": "%0128d"}' 0 >"$seeds/nv-fuzz-signed-release/unsigned"

printf 'VST3/Rovenna.vst3/Contents/x86_64-win/Rovenna.vst3' >"$seeds/nv-fuzz-safe-path/bundle"
printf 'VST3/Rovenna.vst3/Contents/Resources/\xc3\xa9t\xc3\xa9.txt' >"$seeds/nv-fuzz-safe-path/accented"
printf 'docs/../COM\xc2\xb9.txt' >"$seeds/nv-fuzz-safe-path/device"

# Root 2 after the target's root 1, whose one root key is the tests' key, signed by that key.
source tools/test-service.env
printf '%s' "$NV_TEST_SEED" | od -An -tx1 | tr -d ' \n' >"$work/test.key"
echo >>"$work/test.key"
"$tool" root init --root-keys "$NV_TEST_PUBLIC_KEY" --threshold 1 --release-keys "$NV_TEST_PUBLIC_KEY" \
    --out "$work/1.json" >/dev/null
"$tool" root next --root "$work/1.json" --add-release-keys "$(printf '%064d' 0)" --out "$work/2.json" >/dev/null
"$tool" root sign --key "$work/test.key" --root "$work/2.json" >/dev/null
cp "$work/2.json" "$seeds/nv-fuzz-trust-root/2.json"

# Journals over the target's tree, whose new copy and backup carry this id.
id=0123456789abcdef0123456789abcdef
entry() { printf '{"format": "VST3", "bundle": "%s", "existed": %s%s}' "$@"; }
journal() {
    printf '{"id": "%s", "committed": %s, "edition": "Free", "previousReceipt": "%s", "entries": [%s, %s, %s, %s]}' \
        "$id" "$1" "$2" "$(entry "Tessary Free.vst3" true "")" "$(entry Rovenna.vst3 true "")" \
        "$(entry "Rovenna Beta.vst3" true ', "retire": true')" \
        "$(entry "Tessary Free Beta.vst3" true ', "legacySubfolder": true, "retire": true')"
}
journal false 'receipt of 1.3.0' >"$seeds/nv-fuzz-journal-recovery/interrupted"
journal true '' >"$seeds/nv-fuzz-journal-recovery/committed"
printf '{"id": "%s", "committed": false, "edition": "Premium", "previousReceipt": "", "entries": [%s]}' \
    "$id" "$(entry "Tessary Premium.vst3" false "")" >"$seeds/nv-fuzz-journal-recovery/linked-bundle"
