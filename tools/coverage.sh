#!/usr/bin/env bash
# Builds the Linux tests with coverage, runs them, and prints the line and branch coverage of
# each floor of the core, then the lines of the core that no test reached. A report to read for
# branches that could hide a fault, not a gate: it fails only when the build or a test does.
# The tests under strace stay out: the crash tests kill the programs at each of thousands of
# system calls, which takes most of the time at this build's speed, and the faults injected into
# the programs' writes fail the profile's own writes too. The core's fault table fails the same
# calls in the test process, through the platform's seam.
#   tools/coverage.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/test-service.env

NV_EXTRA_PACKAGES="gcovr" tools/install-build-deps.sh

build=build/coverage
# Counters updated atomically: the staging pool and the tests' services run on threads, and racing
# increments leave negative counts that gcov cannot report.
flags="--coverage -fprofile-update=atomic -O0 -DNDEBUG"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE= -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="--coverage" \
    -DNV_SERVICE_ORIGIN="http://127.0.0.1:$NV_TEST_SERVICE_PORT" \
    -DNV_RELEASE_PUBLIC_KEY="$NV_TEST_PUBLIC_KEY" -DNV_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

find "$build" -name '*.gcda' -delete
ctest --test-dir "$build" -j 2 -E "nv-crash-tests|nv-fault-tests" --output-on-failure

gcovr --root . --object-directory "$build" --filter 'core/' --exclude-throw-branches \
    --exclude-unreachable-branches --json --output "$build/coverage.json"

floors=$(sed -n 's/^floors=(\(.*\))$/\1/p' tools/check-floors.sh)
python3 - "$build/coverage.json" "$floors" <<'EOF'
import collections, json, sys

files = json.load(open(sys.argv[1]))["files"]
floors = collections.defaultdict(lambda: [0, 0, 0, 0])
uncovered = {}

for entry in files:
    floor = entry["file"].split("/")[1]
    missed = []
    for line in entry["lines"]:
        if line.get("gcovr/noncode"):
            continue
        figures = floors[floor]
        figures[0] += line["count"] > 0
        figures[1] += 1
        figures[2] += sum(branch["count"] > 0 for branch in line["branches"])
        figures[3] += len(line["branches"])
        if line["count"] == 0:
            missed.append(line["line_number"])
    if missed:
        uncovered[entry["file"]] = missed

def percent(part, whole):
    return f"{100 * part / whole:5.1f} % ({part} of {whole})" if whole else "    -"

print(f"{'floor':<12} {'lines':<24} branches")
for floor in sys.argv[2].split():
    if floor in floors:
        lines, allLines, branches, allBranches = floors[floor]
        print(f"{floor:<12} {percent(lines, allLines):<24} {percent(branches, allBranches)}")

print("\nLines no test reached:")
for name, lines in sorted(uncovered.items()):
    ranges = []
    for number in lines:
        if ranges and ranges[-1][1] == number - 1:
            ranges[-1][1] = number
        else:
            ranges.append([number, number])
    print(f"  {name}: " + ", ".join(str(a) if a == b else f"{a}-{b}" for a, b in ranges))
EOF
