#!/usr/bin/env bash
# A long campaign of the installer's state-machine test: blocks of random sequences, each block
# from the seed after the last one's, until MINUTES have passed (60 unless told). Prints each
# block's figures; stops at the first sequence that breaks an invariant, with its
# seed and shortest sequence, and exits non-zero then. Needs the tests built (tools/run-tests.sh,
# or its Tests part); NV_STATE_MACHINE_PROGRAM names another build of nv-core-tests.
#   tools/run-state-machine.sh [MINUTES] [FIRST_SEED]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-60}
seed=${2:-1000}
block=500
program=${NV_STATE_MACHINE_PROGRAM:-build/tests/tests/nv-core-tests}
[ -x "$program" ] || { echo "Build the tests first: $program is missing." >&2; exit 1; }

deadline=$((SECONDS + minutes * 60))
blocks=0
while [ "$SECONDS" -lt "$deadline" ]; do
    output=$(NV_STATE_MACHINE_SEQUENCES=$block NV_STATE_MACHINE_FIRST_SEED=$seed \
        "$program" --gtest_filter='InstallerStateMachine.*' 2>&1) || { echo "$output" >&2; exit 1; }
    echo "$output" | grep ' sequences of '
    seed=$((seed + block))
    blocks=$((blocks + 1))
done
echo "$blocks blocks of $block sequences in $((SECONDS / 60)) minutes, no invariant broken"
