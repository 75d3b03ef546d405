#!/usr/bin/env bash
# Builds the installer and its tests with clang under sanitizers and runs them; any report, in a
# test or in a program a test starts, fails the run.
#   tools/run-sanitized-tests.sh address   AddressSanitizer, LeakSanitizer and
#                                          UndefinedBehaviorSanitizer over every test but the
#                                          window's (see below)
#   tools/run-sanitized-tests.sh thread    ThreadSanitizer over the view's jobs, the table of
#                                          file-system faults, staging on several threads and
#                                          the continued downloads
# With NV_BUILD_ONLY set, it builds and runs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/test-service.env

NV_EXTRA_PACKAGES="clang libclang-rt-14-dev" tools/install-build-deps.sh
source tools/sanitized-build.sh

case ${1:-} in
    address)
        targets=(all)
        # The window's tests stay out: in this build the window's process, asked to close again
        # and again, left Xlib's allocations behind in a library that JUCE had unloaded by then,
        # which no report can attribute and no suppression can name. Its view and core run here
        # through the view's and the CLI's tests. The faults injected under strace stay out too:
        # one injected into the sanitizers' own writes or opens fails their internal checks and
        # stops the program. The core's table fails the same calls every row names through the
        # platform's seam instead, which the runtime never passes. The key ceremony stays out as
        # well: it builds an installer of its own, without the sanitizers, and the release tool's
        # root commands run here through the tool's tests.
        tests=(-E "nv-window-tests|nv-fault-tests|nv-key-ceremony")
        ;;
    thread)
        targets=(nv-view-tests nv-core-tests)
        tests=(-R "nv-view-tests|nv-core-tests:(Table/(CommitFaults|RemovalFaults|WholeRunFaults)|(Corpus/)?Staging|Rows/(ResumedDownload|DeltaUpdate))\\.")
        ;;
    *)
        echo "usage: $0 address|thread" >&2
        exit 2
        ;;
esac

configure_sanitized_build "$1"

# Reports go to files as well as to the test's output, so that one in a program whose output no
# test reads still fails the run.
reports=$PWD/$build/reports
rm -rf "$reports"
mkdir -p "$reports"
common="halt_on_error=1:abort_on_error=1:log_path=$reports/report"
export ASAN_OPTIONS="$common:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="$common:print_stacktrace=1"
export TSAN_OPTIONS="$common:second_deadlock_stack=1"

cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
[ -z "${NV_BUILD_ONLY:-}" ] || exit 0

status=0
ctest --test-dir "$build" -j 2 "${tests[@]}" --output-on-failure || status=1

if [ -n "$(ls -A "$reports")" ]; then
    echo "Sanitizer reports:"
    cat "$reports"/*
    status=1
fi
exit $status
