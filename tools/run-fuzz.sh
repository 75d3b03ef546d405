#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer and
# runs each for SECONDS (60 unless given), as many at once as there are cores, from the seeds of
# tools/fuzz/make-seeds.sh and the inputs of earlier findings in tools/fuzz/regressions/TARGET;
# whatever a target finds is kept in build/fuzz/findings/TARGET. Exits non-zero on a finding.
#   tools/run-fuzz.sh [SECONDS] [TARGET...]
# With NV_BUILD_ONLY set, it builds and runs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(nv-fuzz-package nv-fuzz-package-metadata nv-fuzz-signed-release nv-fuzz-safe-path
    nv-fuzz-journal-recovery nv-fuzz-trust-root)

NV_EXTRA_PACKAGES="clang libclang-rt-14-dev" tools/install-build-deps.sh

build=build/fuzz
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers -fsanitize=fuzzer-no-link -g -O1" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" -DNV_TOOLS_ONLY=ON -DNV_BUILD_TESTS=OFF -DNV_FUZZ=ON -DNV_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" norvane-release
[ -z "${NV_BUILD_ONLY:-}" ] || exit 0

tools/fuzz/make-seeds.sh "$build"

# Runs one target; what it found, and the figures of its run, go to its log.
fuzz() {
    local target=$1 corpus="$build/corpus/$1" findings="$build/findings/$1"
    mkdir -p "$corpus" "$findings"
    local inputs=("$corpus" "$build/seeds/$target")
    [ ! -d "tools/fuzz/regressions/$target" ] || inputs+=("tools/fuzz/regressions/$target")
    "$build/tools/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$findings/" "${inputs[@]}" >"$build/$target.log" 2>&1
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
        echo "   FINDING: see $build/$target.log and $build/findings/$target"
    fi
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$build/$target.log" | sed 's/^/   /'
done
exit $status
