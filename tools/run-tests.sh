#!/usr/bin/env bash
# Runs every quality gate: the formatting, the floors of the core, every test, the tests again under AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer, the Windows build with its tests under Wine, the view's jobs and the
# fault table under ThreadSanitizer, and each fuzz target for a minute. Says how long each part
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

# A part's tests leave the cores idle much of the time: the crash and fault tests hold the
# machine's one installer lock and run on one core, the Windows tests wait on Wine. The build of
# the part after it runs meanwhile in the background, at the idle priority, which takes only the
# time the tests leave. The part still configures and builds for itself once that build has
# ended, however it ended: a build that failed there fails again in the part and says why. The
# build runs in a process group of its own, in the same session: a session of its own is a
# scheduling group of its own, which takes half the machine from the tests whatever its priority
# (on two cores the Linux tests took 555 s beside such a build at nice 19, 324 s beside one at
# the idle priority in the same session, and 255 s alone).
warm_up=
trap '[ -z "$warm_up" ] || kill -- "-$warm_up" 2>/dev/null || true' EXIT

# start_warm_up LOG COMMAND...: runs the build command in the background, NV_BUILD_ONLY set.
start_warm_up() {
    local log=$1
    shift
    set -m
    NV_BUILD_ONLY=1 chrt --idle 0 "$@" </dev/null >"$log" 2>&1 &
    warm_up=$!
    set +m
}

end_warm_up() {
    [ -z "$warm_up" ] || wait "$warm_up" || true
    warm_up=
}

tests() {
    # The tests run their own release service on loopback, signed with a key derived from a
    # fixed, public seed; these build constants point the programs of this build at it.
    local build=build/tests
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
        -DNV_SERVICE_ORIGIN="http://127.0.0.1:$NV_TEST_SERVICE_PORT" \
        -DNV_RELEASE_PUBLIC_KEY="$NV_TEST_PUBLIC_KEY" -DNV_WERROR=ON
    cmake --build "$build" -j "$(nproc)"
    start_warm_up build/asan-warm-up.log tools/run-sanitized-tests.sh address
    ctest --test-dir "$build" -j 2 --output-on-failure
}

# The Windows tests' release service and certificates come from the native tools the tests built.
windows_build=(env NV_NATIVE_BUILD=build/tests tools/build-windows.sh)

address_sanitized_tests() {
    end_warm_up
    start_warm_up build/windows-warm-up.log "${windows_build[@]}"
    tools/run-sanitized-tests.sh address
}

windows_tests() {
    end_warm_up
    start_warm_up build/tsan-warm-up.log tools/run-sanitized-tests.sh thread
    "${windows_build[@]}"
}

thread_sanitized_tests() {
    end_warm_up
    tools/run-sanitized-tests.sh thread
}

part "Formatting" tools/check-format.sh
part "The core's floors" tools/check-floors.sh
part "Tests" tests
part "Tests under AddressSanitizer and UndefinedBehaviorSanitizer" address_sanitized_tests
part "Windows build and its tests under Wine" windows_tests
part "The view's jobs and the fault table under ThreadSanitizer" thread_sanitized_tests
# The fuzz targets come from the AddressSanitizer build.
part "Fuzzing, 60 s a target" tools/run-fuzz.sh 60

echo "== All passed"
printf '%s\n' "${timings[@]}"
echo "$(printf '%5d s' "$SECONDS")  in all"
