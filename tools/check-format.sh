#!/usr/bin/env bash
# Fails, naming the lines, when a C++ source differs from what clang-format makes of it with the
# project's .clang-format. tools/check-format.sh --fix formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

NV_EXTRA_PACKAGES=clang-format-14 tools/install-build-deps.sh

mapfile -d '' sources < <(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)

if [ "${1:-}" = --fix ]; then
    clang-format-14 -i "${sources[@]}"
else
    clang-format-14 --dry-run --Werror "${sources[@]}"
    echo "Formatting: ${#sources[@]} sources as .clang-format says"
fi
