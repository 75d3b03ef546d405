#!/usr/bin/env bash
# Checks the units of tools/deploy/systemd as a server's systemd loads them: systemd-analyze
# verify reads them in a root of their own beside Debian's units, with the release tool where
# the publish service runs it. Then runs the alert's commands as systemd would for a failure of
# the publish service, with an operator's alert in place of /etc/norvane-release/alert and
# without one: the failure is logged at priority err, and the alert, when there is one, is told
# the unit.
#   tests/tools/SystemdUnits.sh NORVANE_RELEASE REPOSITORY
set -euo pipefail
tool=$1 repo=$2
units=$repo/tools/deploy/systemd
failed=norvane-release-publish.service
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

mkdir -p "$root/usr/lib/systemd" "$root/etc/systemd/system" "$root/usr/local/bin" "$root/bin"
cp -r /usr/lib/systemd/system "$root/usr/lib/systemd/"
cp "$units"/* "$root/etc/systemd/system/"
install -m 755 "$tool" "$root/usr/local/bin/norvane-release"
cp /bin/sh "$root/bin/sh"
(cd "$root" && systemd-analyze verify --root="$root" --man=no norvane-release-publish.service \
    norvane-release-publish.timer "norvane-release-alert@$failed")

grep -q "^OnFailure=norvane-release-alert@%n.service$" "$units/norvane-release-publish.service" || {
    echo "norvane-release-publish.service names no alert for its failures" >&2
    exit 1
}

# The alert's ExecStart lines, as systemd would run them for the publish service: its name for
# %i, a dollar where the unit writes two, and the operator's alert in this root.
commands=$(sed -n 's/^ExecStart=//p' "$units/norvane-release-alert@.service" |
    sed -e "s/%i/$failed/g" -e 's/\$\$/$/g' -e "s|/etc/norvane-release/alert|$root/alert|g")
[ -n "$commands" ] || { echo "norvane-release-alert@.service runs nothing" >&2; exit 1; }

# Prints what the alert's commands write; fails where one of them fails.
run_alert() {
    while IFS= read -r command; do
        eval "set -- $command"
        "$@"
    done <<<"$commands"
}

logged="<3>$failed failed; journalctl -u $failed says why."
without=$(run_alert)
printf '#!/bin/sh\necho "the operator was told: $*"\n' >"$root/alert"
chmod 755 "$root/alert"
with=$(run_alert)
if [ "$with" != "$logged"$'\n'"the operator was told: $failed" ] || [ "$without" != "$logged" ]; then
    printf 'The alert wrote, with an operator'"'"'s alert:\n%s\nand without one:\n%s\n' "$with" "$without" >&2
    exit 1
fi
echo "The units load as systemd reads them, and a failure of $failed is logged at err and alerted."
