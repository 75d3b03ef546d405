#!/usr/bin/env bash
# Follows the key ceremony of docs/releasing.md as it stands: runs the block between its
# key-ceremony markers, with the release tool, this repository and the service's port given, in an
# empty folder, and fails where any of its commands fails.
#   tests/tools/KeyCeremony.sh NORVANE_RELEASE REPOSITORY PORT
set -euo pipefail
tool=$1 repo=$2 port=$3
folder=$(mktemp -d)
ceremony=
# The ceremony runs in a process group of its own, so that a service it left running goes with it.
trap '[ -z "$ceremony" ] || kill -- "-$ceremony" 2>/dev/null || true; rm -rf "$folder"' EXIT

page=$repo/docs/releasing.md
block=$(sed -n '/^<!-- key-ceremony: tests/,/^<!-- key-ceremony: end/p' "$page" | sed '1,2d;$d' | sed '$d')
if [ -z "$block" ]; then
    echo "docs/releasing.md holds no key ceremony between its markers" >&2
    exit 1
fi

cd "$folder"
export tool repo port
setsid bash -euo pipefail -c "$block" </dev/null &
ceremony=$!
wait "$ceremony"
echo "The key ceremony ran as docs/releasing.md gives it."
