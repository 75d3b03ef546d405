#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer, in the
# sanitized build of the tests (build/asan, see tools/sanitized-build.sh), and runs each for
# SECONDS (60 unless given), as many at once as there are cores, from the seeds of
# tools/fuzz/make-seeds.sh and the inputs of earlier findings in tools/fuzz/regressions/TARGET;
# whatever a target finds is kept in build/fuzz/findings/TARGET. Exits non-zero on a finding.
#   tools/run-fuzz.sh [SECONDS] [TARGET...]
# With NV_BUILD_ONLY set, it builds and runs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/test-service.env

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(nv-fuzz-package nv-fuzz-package-metadata nv-fuzz-signed-release nv-fuzz-safe-path
    nv-fuzz-journal-recovery nv-fuzz-trust-root)

NV_EXTRA_PACKAGES="clang libclang-rt-14-dev" tools/install-build-deps.sh
source tools/sanitized-build.sh

configure_sanitized_build address
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" norvane-release
[ -z "${NV_BUILD_ONLY:-}" ] || exit 0

# The runs' seeds, corpora, findings and logs.
out=build/fuzz
mkdir -p "$out"
tools/fuzz/make-seeds.sh "$out" "$build/tools/release/norvane-release"

# Runs one target; what it found, and the figures of its run, go to its log.
fuzz() {
    local target=$1 corpus="$out/corpus/$1" findings="$out/findings/$1"
    mkdir -p "$corpus" "$findings"
    local inputs=("$corpus" "$out/seeds/$target")
    [ ! -d "tools/fuzz/regressions/$target" ] || inputs+=("tools/fuzz/regressions/$target")
    "$build/tools/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$findings/" "${inputs[@]}" >"$out/$target.log" 2>&1
}

# Each target runs on one core: as many run at once as there are cores.
declare -A runs
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do
        wait -n || true
    done
    fuzz "$target" &
    runs[$target]=$!
done

status=0
for target in "${targets[@]}"; do
    echo "== $target for $seconds s"
    if ! wait "${runs[$target]}"; then
        status=1
        echo "   FINDING: see $out/$target.log and $out/findings/$target"
    fi
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$out/$target.log" | sed 's/^/   /'
done
exit $status
