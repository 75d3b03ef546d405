#!/usr/bin/env bash
# Runs every quality gate: the formatting, the floors of the core, every test, the tests again under AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer, the view's jobs under ThreadSanitizer, each fuzz
# target for a minute, and the Windows build with its tests under Wine. Says how long each part
# took; exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/test-service.env

NV_EXTRA_PACKAGES="clang libclang-rt-14-dev clang-format-14" tools/install-build-deps.sh

timings=()
part() {
    local name=$1 start=$SECONDS
    shift
    echo "== $name"
    "$@"
    timings+=("$(printf '%5d s  %s' $((SECONDS - start)) "$name")")
}

tests() {
    # The tests run their own release service on loopback, signed with a key derived from a
    # fixed, public seed; these build constants point the programs of this build at it.
    local build=build/tests
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
        -DNV_SERVICE_ORIGIN="http://127.0.0.1:$NV_TEST_SERVICE_PORT" \
        -DNV_RELEASE_PUBLIC_KEY="$NV_TEST_PUBLIC_KEY" -DNV_WERROR=ON
    cmake --build "$build" -j "$(nproc)"
    ctest --test-dir "$build" -j 2 --output-on-failure
}

part "Formatting" tools/check-format.sh
part "The core's floors" tools/check-floors.sh
part "Tests" tests
part "Tests under AddressSanitizer and UndefinedBehaviorSanitizer" tools/run-sanitized-tests.sh address
part "The view's jobs under ThreadSanitizer" tools/run-sanitized-tests.sh thread
part "Fuzzing, 60 s a target" tools/run-fuzz.sh 60
part "Windows build and its tests under Wine" tools/build-windows.sh

echo "== All passed"
printf '%s\n' "${timings[@]}"
echo "$(printf '%5d s' "$SECONDS")  in all"
