#!/usr/bin/env bash
# Runs every quality gate: the formatting, the floors of the core, every test, the tests again under AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer, the view's jobs and the fault table under ThreadSanitizer, each fuzz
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

# The crash and fault tests hold the machine's one installer lock and run on one core. While the
# Linux ones run, the AddressSanitizer build takes the other core, niced and in the background.
# That part still configures and builds for itself, after the warm-up has ended, however that
# ended: a build that failed there fails again in the part and says why. (Warming the
# ThreadSanitizer and fuzz builds beside the sanitized crash tests as well made those take 768 s
# instead of 417 s, more than it saved.)
asan_warm_up=
# Its process leads a group of its own once setsid has run; until then it is alone.
trap '[ -z "$asan_warm_up" ] || kill -- "-$asan_warm_up" 2>/dev/null || kill "$asan_warm_up" 2>/dev/null || true' EXIT

tests() {
    # The tests run their own release service on loopback, signed with a key derived from a
    # fixed, public seed; these build constants point the programs of this build at it.
    local build=build/tests
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
        -DNV_SERVICE_ORIGIN="http://127.0.0.1:$NV_TEST_SERVICE_PORT" \
        -DNV_RELEASE_PUBLIC_KEY="$NV_TEST_PUBLIC_KEY" -DNV_WERROR=ON
    cmake --build "$build" -j "$(nproc)"
    NV_BUILD_ONLY=1 setsid nice -n 19 tools/run-sanitized-tests.sh address >build/asan-warm-up.log 2>&1 &
    asan_warm_up=$!
    ctest --test-dir "$build" -j 2 --output-on-failure
}

address_sanitized_tests() {
    wait "$asan_warm_up" || true
    asan_warm_up=
    tools/run-sanitized-tests.sh address
}

part "Formatting" tools/check-format.sh
part "The core's floors" tools/check-floors.sh
part "Tests" tests
part "Tests under AddressSanitizer and UndefinedBehaviorSanitizer" address_sanitized_tests
part "The view's jobs and the fault table under ThreadSanitizer" tools/run-sanitized-tests.sh thread
part "Fuzzing, 60 s a target" tools/run-fuzz.sh 60
# The Windows tests' release service and certificates come from the native tools the tests built.
part "Windows build and its tests under Wine" env NV_NATIVE_BUILD=build/tests tools/build-windows.sh

echo "== All passed"
printf '%s\n' "${timings[@]}"
echo "$(printf '%5d s' "$SECONDS")  in all"
