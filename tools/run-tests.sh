#!/usr/bin/env bash
# Builds everything and runs every test, on Linux and then for Windows under Wine; exits non-zero
# when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-build-deps.sh

# The tests run their own release service on loopback, signed with a key derived from a fixed,
# public seed; these build constants point the programs of this build at it.
build=build/tests
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DNV_SERVICE_ORIGIN=http://127.0.0.1:39415 \
    -DNV_RELEASE_PUBLIC_KEY=59be3178b99a60800ad8abd59ecc027466906edb090d0979cdda899c6727bcfb
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" -j 2 --output-on-failure

# The same sources for 64-bit Windows, and their tests under Wine.
tools/build-windows.sh
